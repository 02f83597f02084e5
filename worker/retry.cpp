/*
 * Sorts the exceptions that end a run. It decides whether waiting might cure them, whether they
 * are a refused token, which advice line to show and what delay the coordinator asked for. Backoff
 * turns a run of faults into growing, jittered waits. Its fault count carries over between calls
 * to next, so each call depends on how many came before it.
 */
#include "worker/retry.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "client/https_transport.hpp"
#include "client/identity_store.hpp"
#include "state/data_folder.hpp"
#include "worker/lease_cycle.hpp"

namespace pelorin {

// Only a lost lease, a network failure, or a status of 408, 429 or 5xx counts as passing. Any
// other HttpsError kind, and any other exception type, gives false, so the run ends.
bool waiting_can_help(const std::exception& failure) {
    if (dynamic_cast<const LeaseLost*>(&failure)) return true;
    const auto* https = dynamic_cast<const HttpsError*>(&failure);
    if (!https) return false;
    switch (https->failure()) {
        case HttpsFailure::network: return true;
        case HttpsFailure::status: {
            const std::uint32_t s = https->status();
            return s == 408 || s == 429 || (s >= 500 && s <= 599);
        }
        default: return false;
    }
}

// Only status 401 is taken as a refused token; 403 is not, so it ends the run with the advice in
// what_to_do rather than registering again.
bool token_refused(const std::exception& failure) {
    const auto* https = dynamic_cast<const HttpsError*>(&failure);
    return https && https->failure() == HttpsFailure::status && https->status() == 401;
}

std::string what_to_do(const std::exception& failure) {
    // Kept in a lambda so that failing to locate the folder yields a generic phrase instead of
    // throwing out of the advice function.
    const std::string folder = [] {
        try {
            return path_text(data_folder_location());
        } catch (const std::exception&) {
            return std::string("the data folder");
        }
    }();
    // Each rfind(prefix, 0) == 0 below is a prefix test on the message, so these branches depend
    // on the exact wording that the throwing code uses.
    const std::string message = failure.what();
    // The data folder's files, and the folder itself, that could not be written.
    if (message.rfind("Could not write local checkpoint", 0) == 0 || message.rfind("Could not commit local checkpoint", 0) == 0 ||
        message.rfind(kIdentityNotStored, 0) == 0 || dynamic_cast<const std::filesystem::filesystem_error*>(&failure))
        return "Check that " + folder + " can be written and its disk has room.";
    if (message.rfind("Self-test failed", 0) == 0)
        return "This computer computed a known range wrongly: check its cooling, clock settings and memory.";
    if (const auto* https = dynamic_cast<const HttpsError*>(&failure)) {
        switch (https->failure()) {
            case HttpsFailure::untrusted:
                return "This computer does not trust the coordinator's certificate: check the system date and time. " +
                       trust_advice();
            case HttpsFailure::too_large:
                return "The coordinator's reply was not understood: look for an update of this worker.";
            case HttpsFailure::status:
                if (https->status() == 401 || https->status() == 403)
                    return "The coordinator does not accept this worker's identity: to register anew, remove "
                           "identity.bin from " + folder + ".";
                if (https->status() == 400) return "The coordinator refused a request: look for an update of this worker.";
                // Other statuses, such as 404 or 5xx, get no advice: an empty string means no line
                // is appended.
                return {};
            default: return {};
        }
    }
    // The readers of replies report malformed text this way (a damaged checkpoint is set
    // aside by the lease cycle and never ends a run).
    if (dynamic_cast<const std::invalid_argument*>(&failure) || dynamic_cast<const std::overflow_error*>(&failure))
        return "A reply of the coordinator could not be read: look for an update of this worker.";
    return {};
}

// Only an HttpsError can carry a requested delay; every other exception yields none.
std::optional<std::chrono::seconds> requested_delay(const std::exception& failure) {
    const auto* https = dynamic_cast<const HttpsError*>(&failure);
    return https ? https->retry_after() : std::nullopt;
}

// The seed fixes the jitter sequence, so equal seeds give equal waits.
Backoff::Backoff(RetryTiming timing, std::uint64_t seed) : timing_(timing), random_(seed) {}

std::chrono::nanoseconds Backoff::next(std::optional<std::chrono::seconds> requested) {
    using std::chrono::nanoseconds;
    const nanoseconds longest = timing_.longest_wait;
    // Doubling in floating point: no shift can overflow however many faults come in a row.
    const double nominal = std::min(static_cast<double>(timing_.first_wait.count()) * std::exp2(std::min(faults_, 62u)),
                                    static_cast<double>(longest.count()));
    // The count rises after the nominal wait is computed, so the first call uses exponent 0, which
    // is exactly first_wait. With first_wait 1 s and longest_wait 60 s the nominal waits are 1, 2,
    // 4, 8, 16, 32 s, then 60 s, because 64 is capped.
    ++faults_;
    std::uniform_real_distribution<double> spread(0.75, 1.25);
    // The cap is applied again after the ±25% jitter, so a wait at the cap lies between 0.75 and 1
    // times longest_wait.
    nanoseconds wait(static_cast<nanoseconds::rep>(std::min(nominal * spread(random_),
                                                             static_cast<double>(longest.count()))));
    // A requested delay can only lengthen the wait, and it too is capped: asking for 300 s with
    // longest_wait 60 s gives 60 s.
    if (requested) wait = std::max(wait, std::min<nanoseconds>(*requested, longest));
    return wait;
}

}  // namespace pelorin
