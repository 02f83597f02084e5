// The API's lease exchanges: acquire, heartbeat and complete with the checks of a result.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "server/api.hpp"
#include "server/busy_texts.hpp"
#include "server/limits.hpp"
#include "server/network_key.hpp"
#include "server/request_body.hpp"
#include "server/result_check.hpp"
#include "server/secure_random.hpp"
#include "server/store/checksum_waits.hpp"
#include "server/store/copies.hpp"
#include "server/trust_policy.hpp"
#include "wideint/decimal.hpp"

namespace pelorin::server {
namespace {

using ojson = nlohmann::ordered_json;

ApiReply json_reply(const ojson& body) {
    // error_handler_t::replace puts a replacement character where a string holds invalid UTF-8
    // instead of throwing, so a worker's stray bytes cannot make the reply itself fail.
    return ApiReply{200, body.dump(-1, ' ', false, ojson::error_handler_t::replace)};
}

// The unsigned decimal text of a 64-bit offset, or nothing.
std::optional<std::uint64_t> decimal_u64(const std::string& text) {
    // UINT64_MAX has 20 digits, so longer text cannot fit; empty text is refused rather than read
    // as 0.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        // The overflow test comes before the multiply: v*10+d fits only while v <=
        // (UINT64_MAX-d)/10. For "18446744073709551616" the last digit has v = 1844674407370955161
        // and d = 6, above (UINT64_MAX-6)/10 = 1844674407370955160, so it is refused;
        // "18446744073709551615" has d = 5, where the bound is 1844674407370955161, and it passes.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

ApiReply verdict_reply(const std::string& lease_id, const std::string& audit) {
    // rfind at position 0 matches only a prefix, so accepted is false exactly when the audit text
    // begins with "rejected", and true for every other audit.
    return json_reply({{"lease_id", lease_id}, {"accepted", audit.rfind("rejected", 0) != 0}, {"audit", audit}});
}

// The replies for a lease a complete cannot use, shared by the look before the checks and the
// one inside the store's transaction.
ApiReply lease_refusal(CompletionContext::Kind kind, const std::string& lease_id) {
    switch (kind) {
        case CompletionContext::Kind::unknown: return error_reply(404, "unknown lease " + lease_id);
        case CompletionContext::Kind::other_worker: return error_reply(403, "lease " + lease_id + " belongs to another worker");
        case CompletionContext::Kind::settled:
            return error_reply(409, "the unit of lease " + lease_id + " is already settled");
        case CompletionContext::Kind::superseded:
            return error_reply(409, "lease " + lease_id + " expired and its unit is leased again");
        case CompletionContext::Kind::answered:
            return error_reply(409, "lease " + lease_id + " already has a different result");
        case CompletionContext::Kind::open: break;
    }
    // Kind::open is not a refusal, so it falls through to a 500.
    return error_reply(500, "lease " + lease_id + " has no refusal");
}

// The result object as the worker wrote it: the worker's body is {"result":RECORD}, and the
// record is kept byte for byte when that is what came; any other shape is kept as parsed.
std::string record_as_sent(const std::string& body, const ojson& result) {
    static constexpr std::string_view kHead = "{\"result\":";
    // The size test leaves at least one byte between the head and the closing brace; raw is
    // everything between them, so {"result":{"a":1}} gives {"a":1}.
    if (body.size() > kHead.size() + 1 && body.compare(0, kHead.size(), kHead) == 0 && body.back() == '}') {
        const std::string raw = body.substr(kHead.size(), body.size() - kHead.size() - 1);
        const ojson again = ojson::parse(raw, nullptr, false);
        // The slice is kept only if it parses back equal to the parsed result. A body with members
        // after the record, such as {"result":{"a":1},"x":2}, gives the slice {"a":1},"x":2, which
        // does not parse, so the parsed form is used instead.
        if (!again.is_discarded() && again == result) return raw;
    }
    // Otherwise the record is written compactly; ordered_json keeps the members in the order the
    // worker sent them.
    return result.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace

ApiReply Api::acquire(const Call& call) {
    std::string error;
    const auto doc = read_json_object(call.request.body, error);
    if (!doc) return error_reply(400, error);
    const auto rate = number_member(*doc, "starts_per_second", error);
    const auto proof_hash = string_member(*doc, "proof_hash", kMaxWorkerTextBytes, error);
    if (!rate || !proof_hash) return error_reply(400, error);
    ClaimRequest request;
    request.worker_id = call.worker.worker_id;
    // The worker's claimed rate is capped before the store sees it, as benchmark caps it too.
    request.starts_per_second = std::min(*rate, kMaxClaimedStartsPerSecond);
    request.proof_hash = *proof_hash;
    request.lease_timeout_ms = policy_.lease_timeout_ms;
    // When the policy makes refused units wait, the store is told to hold them for one lease
    // timeout; otherwise for none.
    request.refused_hold_ms = policy_.refused_units_wait ? policy_.lease_timeout_ms : 0;
    request.lease_max_age_ms = policy_.lease_max_age_ms;
    request.set_aside_settles = !policy_.set_aside_waits_for_operator;
    // The network key comes from the same address and trust networks as in complete, so a worker's
    // claim and its results are keyed alike.
    request.network = network_key(call.request.address, policy_.trust.networks);
    const ClaimOutcome claim = store_.claim_unit(request);
    switch (claim.kind) {
        // A finished campaign answers 200 with no range, so the worker can stop rather than retry.
        case ClaimOutcome::Kind::complete: return json_reply({{"complete", true}});
        case ClaimOutcome::Kind::busy: {
            // Not complete: set-aside starts are unproven until the operator looks at them.
            ApiReply reply = error_reply(503, busy_message(claim.busy));
            // Busy is a 503 whose Retry-After seconds depend on why no unit was free.
            reply.retry_after = busy_retry_after(claim.busy);
            return reply;
        }
        case ClaimOutcome::Kind::granted: break;
    }
    // begin and end go out as decimal text, not JSON numbers, since they are 128-bit values;
    // end_is_2_128 marks an end of 2^128, which the 128-bit field cannot hold.
    return json_reply({{"lease_id", claim.lease_id},
                       {"begin", u128_to_decimal(claim.range.begin)},
                       {"end", end_to_decimal(claim.range.end, claim.range.end_is_2_128)},
                       {"complete", false}});
}

ApiReply Api::heartbeat(const Call& call) {
    const std::string& lease_id = call.lease_id;
    std::string error;
    const auto doc = read_json_object(call.request.body, error);
    if (!doc) return error_reply(400, error);
    const auto progress_text = string_member(*doc, "progress", kMaxWorkerTextBytes, error);
    if (!progress_text) return error_reply(400, error);
    // progress must be a JSON string of plain digits; a sign, a space or more than 20 digits gives
    // the 400 below.
    const auto progress = decimal_u64(*progress_text);
    if (!progress) return error_reply(400, "progress must be a decimal string");
    using Kind = HeartbeatOutcome::Kind;
    switch (store_.heartbeat(call.worker.worker_id, lease_id, *progress, policy_.lease_timeout_ms).kind) {
        case Kind::unknown: return error_reply(404, "unknown lease " + lease_id);
        case Kind::other_worker: return error_reply(403, "lease " + lease_id + " belongs to another worker");
        case Kind::expired: return error_reply(409, "lease " + lease_id + " expired");
        case Kind::completed: return error_reply(409, "lease " + lease_id + " is already completed");
        case Kind::beyond_unit: return error_reply(400, "progress is beyond the end of the unit");
        case Kind::alive: break;
    }
    // The progress text is echoed as sent, so "0042" comes back as "0042" though 42 was stored.
    return json_reply({{"lease_id", lease_id}, {"progress", *progress_text}});
}

ApiReply Api::complete(const Call& call) {
    const std::string& lease_id = call.lease_id;
    std::string error;
    const auto doc = read_json_object(call.request.body, error);
    if (!doc) return error_reply(400, error);
    const auto result = doc->find("result");
    if (result == doc->end() || !result->is_object()) return error_reply(400, "the request body has no result object");
    // Only the record's members are kept and published: anything else a worker adds is refused.
    if (const auto foreign = foreign_member(*result))
        return error_reply(400, "result member " + *foreign + " is not part of the result record");

    // This first look runs outside the store's transaction; submit_result checks the lease again,
    // which is why its outcomes below map back onto the same refusals.
    const CompletionContext context = store_.completion_context(call.worker.worker_id, lease_id);
    // A complete repeated with a byte-identical body gets the stored verdict again; any other body
    // for an answered lease gets the 409 for a different result.
    if (context.kind == CompletionContext::Kind::answered && context.answered_body == call.request.body)
        return verdict_reply(lease_id, context.answered_audit);  // its reply was lost: the same again
    if (context.kind != CompletionContext::Kind::open) return lease_refusal(context.kind, lease_id);

    Submission submission;
    submission.worker_id = call.worker.worker_id;
    submission.lease_id = lease_id;
    submission.body = call.request.body;
    submission.record = record_as_sent(call.request.body, *result);
    // comparable_text gives the form in which this result is compared with other copies of the
    // unit, which is where copies_disagree below comes from.
    submission.comparable = comparable_text(*result);
    submission.set_aside_after = policy_.trust.set_aside_after;
    submission.network = network_key(call.request.address, policy_.trust.networks);
    submission.every_refusal_counts = !policy_.set_aside_waits_for_operator;
    // The number of starts in the unit is what the recompute budget is charged.
    const std::uint64_t starts = unit_size(context.range);
    const StructureCheck structure = check_structure(context.range, *result);
    submission.passed = structure.passed;
    submission.reason = structure.reason;
    // Three cases for a result that passed its structure check: within budget its checksums are
    // recomputed here; with the budget on but spent, the claimed checksums go to the store; with
    // the budget off the result is counted as unchecked. A structure failure keeps the reason from
    // check_structure.
    if (structure.passed && recompute_budget_.take(starts)) {
        // Other requests go on meanwhile: no transaction is open while the checksums are made.
        const auto began = std::chrono::steady_clock::now();
        submission.reason = checksum_mismatch(context.range, structure.checksum_sum, structure.checksum_xor);
        // The wall time of the recompute is reported back to the budget.
        recompute_budget_.spent(starts, starts,
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        // checksum_mismatch gives an empty reason only when both checksums match.
        submission.passed = submission.reason.empty();
        metrics_.count_checksum_check(submission.passed ? "matched" : "refused");
    } else if (structure.passed && !recompute_budget_.off()) {
        // Too large to recompute while the complete waits: the store judges it by the unit's
        // recomputed checksums, or keeps it pending until the background has them.
        submission.unchecked_checksums = Checksums{structure.checksum_sum, structure.checksum_xor};
    } else if (structure.passed) {
        metrics_.count_checksum_check("unchecked");
    }
    if (submission.passed)
        submission.needs_confirmation = needs_confirmation(policy_.trust, context, starts, random_fraction());

    const SubmissionOutcome outcome = store_.submit_result(submission);
    if (outcome.kind == SubmissionOutcome::Kind::recorded) {
        metrics_.count_result(verdict_of_audit(outcome.audit));
        if (outcome.copies_disagree) metrics_.count_mismatch();
        // For checksums left to the store, an audit that awaits them wakes the background
        // recomputer; any other audit already holds the store's verdict, read from its prefix.
        if (submission.unchecked_checksums) {
            if (outcome.audit == kAwaitingChecksumsAudit) recomputer_.wake();
            else metrics_.count_checksum_check(outcome.audit.rfind("rejected: checksum_", 0) == 0 ? "refused" : "matched");
        }
    }
    switch (outcome.kind) {
        case SubmissionOutcome::Kind::recorded:
        case SubmissionOutcome::Kind::answered: return verdict_reply(lease_id, outcome.audit);
        // conflict means the store already holds a different result for this lease, the same case
        // as answered in the first look.
        case SubmissionOutcome::Kind::conflict: return lease_refusal(CompletionContext::Kind::answered, lease_id);
        case SubmissionOutcome::Kind::unknown: return lease_refusal(CompletionContext::Kind::unknown, lease_id);
        case SubmissionOutcome::Kind::other_worker: return lease_refusal(CompletionContext::Kind::other_worker, lease_id);
        case SubmissionOutcome::Kind::superseded: return lease_refusal(CompletionContext::Kind::superseded, lease_id);
        case SubmissionOutcome::Kind::settled: return lease_refusal(CompletionContext::Kind::settled, lease_id);
    }
    // Reached only if the outcome holds a value outside the cases above.
    return error_reply(500, "unknown outcome of lease " + lease_id);
}

}  // namespace pelorin::server
