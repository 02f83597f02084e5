/*
 * Builds each line shown in the status panel from the run's numbers. The shared helpers fixed and
 * format_rate do the number formatting for the other texts. retry_text combines wait_text, for the
 * length of a wait, with utc_time_text, for the clock time of the next try. resuming_text computes
 * its percentage in two 64-bit limbs so that no offset can overflow it.
 */
#include "worker/status_text.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "wideint/decimal.hpp"

namespace pelorin {
namespace {

// Rounds as printf does; snprintf cuts anything longer than 63 characters to fit buf.
std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace

std::string format_rate(double x) {
    static const char* const suffix[] = {"", "K", "M", "B", "T", "P"};
    int i = 0;
    // Example: 45678 becomes 45.678 with i = 1, then one decimal gives "45.7K". Values from 1e18
    // up stay at "P" with more integer digits.
    while (x >= 1000.0 && i < 5) {
        x /= 1000.0;
        ++i;
    }
    // The choice is made before rounding, so 99.97 takes one decimal and prints "100.0".
    const int decimals = x >= 100.0 ? 0 : x >= 10.0 ? 1 : 2;
    return fixed(x, decimals) + suffix[i];
}

std::string progress_text(const std::string& backend, double percent, double rate, std::uint64_t units_completed,
                          double remaining_seconds) {
    return std::string("WORKING") + kDot + backend + "\r\n\r\nCurrent unit  " + fixed(percent, 2) +
           "%\r\nPerformance   " + format_rate(rate) + " starts/s\r\nCompleted     " + std::to_string(units_completed) +
           " units\r\nRemaining     " + fixed(remaining_seconds, 0) +
           " seconds\r\n\r\nClose the window to checkpoint and stop.";
}

std::string optimization_complete_text(const std::string& backend, double starts_per_second) {
    return "Optimization complete.\r\n" + backend + kDot + format_rate(starts_per_second) +
           " starts/s\r\nChecking secure connection...";
}

std::string resuming_text(std::uint64_t offset, std::uint64_t count) {
    // offset * 100 / count, rounded down. The product is formed in 128 bits: in 64 bits it
    // wraps for offsets above 1.8e17 and the percentage shown would be nonsense.
    const std::uint64_t divisor = std::max<std::uint64_t>(count, 1);
    U128 num{0, 0};
    // offset * 100 = offset * 64 + offset * 32 + offset * 4, each shifted into two limbs.
    for (unsigned shift : {6u, 5u, 2u}) {
        // Each shift lies between 2 and 6, so neither shift here reaches 64. Example: offset 2^63
        // shifted by 6 leaves lo 0 and hi 32.
        const U128 part{offset << shift, offset >> (64 - shift)};
        const std::uint64_t lo = num.lo + part.lo;
        // An unsigned sum smaller than one of its addends has wrapped, which adds a carry of 1
        // into hi.
        num.hi += part.hi + (lo < num.lo ? 1 : 0);
        num.lo = lo;
    }
    // Bit-serial long division of the 128-bit product by the 64-bit count.
    U128 quotient{0, 0};
    std::uint64_t rem = 0;
    for (int bit = 127; bit >= 0; --bit) {
        // The bit shifted out of rem is kept in top. When it is set, the true remainder is at
        // least 2^64 and therefore above the divisor, and the unsigned subtraction still leaves
        // the right remainder. Example: offset 3 and count 8 give a product of 300 and a quotient
        // of 37, shown as "37%".
        const std::uint64_t top = rem >> 63;
        rem = (rem << 1) | ((bit >= 64 ? num.hi >> (bit - 64) : num.lo >> bit) & 1);
        if (top != 0 || rem >= divisor) {
            rem -= divisor;
            if (bit >= 64) quotient.hi |= std::uint64_t{1} << (bit - 64);
            else quotient.lo |= std::uint64_t{1} << bit;
        }
    }
    return "Resuming checkpoint at " + u128_to_decimal(quotient) + "%...";
}

std::string unit_percent_text(std::uint64_t offset, std::uint64_t count) {
    // Unlike resuming_text, this uses double division and keeps two decimals.
    return fixed(count == 0 ? 100.0 : static_cast<double>(offset) * 100.0 / static_cast<double>(count), 2) + "%";
}

std::string unit_accepted_text(const std::string& audit) {
    return "Unit accepted" + std::string(kDot) + audit + "\r\nRequesting more work...";
}

std::string unit_rejected_text(const std::string& audit) {
    return "Unit rejected" + std::string(kDot) + audit + "\r\nRequesting more work...";
}

std::string unusable_checkpoint_text(const std::string& reason) {
    return "Local checkpoint unusable: " + reason + ".\r\nKept as checkpoint.json.bad; the unit starts from 0%.";
}

std::string machine_paused_text(bool on_battery, std::chrono::milliseconds in_use_limit,
                                const std::string& unit_percent) {
    // On battery the text names mains power; otherwise it names the idle time that must pass.
    std::string text = std::string("PAUSED") + kDot + (on_battery ? "on battery power" : "computer in use") + "\r\n\r\n";
    text += on_battery ? "Work goes on when the computer is on mains power again."
                       : "Work goes on once the computer has had no input for " + wait_text(in_use_limit) + ".";
    // An empty unit_percent means the pause fell between units.
    text += unit_percent.empty() ? "\r\nNo computation is running."
                                 : "\r\nThe unit stands at " + unit_percent + ", checkpointed; its lease is kept.";
    return text;
}

std::string power_unreadable_text(const std::string& why) {
    return "Could not read the power source (" + why + "); counting it as mains power.";
}

std::string idle_unreadable_text(const std::string& why) {
    return "Could not read whether the computer is in use (" + why + "); counting it as idle.";
}

std::string installation_totals_text(std::uint64_t units_accepted, const std::string& starts_verified,
                                     const std::string& since) {
    return "This computer: " + std::to_string(units_accepted) + (units_accepted == 1 ? " unit" : " units") +
           " accepted, " + starts_verified + " starts verified since " + since + ".";
}

std::string totals_unusable_text(const std::string& why) {
    return "This computer's totals could not be read (" + why + "); counting again from zero.";
}

std::string totals_missing_text() { return "This computer's totals were not found; counting again from zero."; }

std::string totals_unsaved_text(const std::string& message) {
    return message + "; they are kept for this run and saved with the next accepted unit.";
}

std::string stopped_text(const std::string& message) {
    return "STOPPED\r\n\r\n" + message + "\r\n\r\nPress Start to retry.";
}

std::string token_refused_text(const std::string& message) {
    return "TOKEN REFUSED\r\n\r\n" + message + "\r\n\r\nRegistering this worker again.";
}

std::string wait_text(std::chrono::nanoseconds wait) {
    const double seconds = static_cast<double>(wait.count()) / 1e9;
    // Below 9.95 s one decimal is shown, since 9.95 would round to "10.0". From there on, whole
    // seconds are rounded half up, so 119.6 s gives 120 and then "2 min".
    if (seconds < 9.95) return fixed(seconds, 1) + " s";
    const auto whole = static_cast<long long>(seconds + 0.5);
    if (whole < 120) return std::to_string(whole) + " s";
    // Example: 256 s gives 4 minutes and 16 s, shown as "4 min 16 s"; 1800 s gives "30 min", with
    // no seconds part.
    const long long minutes = whole / 60, rest = whole % 60;
    std::string text = std::to_string(minutes) + " min";
    if (rest != 0) text.append(" ").append(std::to_string(rest)).append(" s");
    return text;
}

std::string utc_time_text(std::chrono::system_clock::time_point at, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
#ifdef _WIN32
    // These reentrant forms fill utc themselves; their results are not checked.
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[64];
    // strftime returns the number of characters it wrote, or 0 when the text does not fit, so an
    // overlong format yields an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &utc));
}

std::string retry_text(const std::string& message, std::chrono::nanoseconds wait,
                       std::chrono::system_clock::time_point next_try) {
    return "WAITING TO RETRY\r\n\r\n" + message + "\r\n\r\nNext try in " + wait_text(wait) + ", at " +
           utc_time_text(next_try, "%H:%M:%S") + " UTC.";
}

std::string names_accepted_text(const std::string& nickname, const std::string& team) {
    // An empty team leaves out the whole " · team" part.
    return "Name on the campaign's page: " + nickname + (team.empty() ? std::string() : kDot + std::string("team ") + team) +
           ".\r\nRequesting work...";
}

std::string names_unknown_text() {
    return "This coordinator does not show names or teams; working on without them.\r\nRequesting work...";
}

std::string names_refused_text(const std::string& reason) {
    return "The coordinator refused the name or team: " + reason + "\r\nWorking on under the name it had.";
}

}  // namespace pelorin
