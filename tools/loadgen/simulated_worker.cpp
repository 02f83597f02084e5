/*
 * Drives one simulated worker as a state machine over the server's calls. It gets and solves a
 * challenge, registers, reports a benchmark, acquires a lease, sends heartbeats through the
 * simulated work, completes, and acquires again until the server says the work is complete. The
 * event loop calls start once, then on_reply after each request and on_wake after each sleep. Each
 * of these returns the next Step, and phase_ holds where the worker is in between. Behaviours
 * differ only once a lease is held: wrong sends spoiled records, duplicate completes twice,
 * vanishing stops halfway through the unit, and slow falls silent there and completes after the
 * lease time-out.
 */
#include "tools/loadgen/simulated_worker.hpp"

#include <algorithm>
#include <stdexcept>

#include "client/coordinator_api.hpp"
#include "client/registration.hpp"
#include "client/request_bodies.hpp"
#include "client/solve_challenge.hpp"
#include "engine/proof_table.hpp"
#include "sha256/sha256.hpp"
#include "tools/loadgen/limits.hpp"
#include "wideint/text_forms.hpp"
#include "wideint/unit_range.hpp"

namespace pelorin::loadgen {
namespace {

// No reply at all, a request time-out, too many requests or any 5xx is worth sending again later.
bool retryable(long status) { return status == 0 || status == 408 || status == 429 || status >= 500; }
// The server no longer counts this lease as the worker's: it asks for work again.
bool lease_lost(long status) { return status == 403 || status == 404 || status == 409; }

}  // namespace

// The return after the switch covers a value that matches no enumerator.
const char* call_name(Call call) {
    switch (call) {
        case Call::challenge: return "challenge";
        case Call::registration: return "register";
        case Call::benchmark: return "benchmark";
        case Call::acquire: return "acquire";
        case Call::heartbeat: return "heartbeat";
        case Call::complete: return "complete";
    }
    return "challenge";
}

SimulatedWorker::SimulatedWorker(std::size_t id, Behaviour behaviour, const LoadOptions& options, UnitRecords& records,
                                 std::uint64_t spoil)
    : id_(id),
      behaviour_(behaviour),
      options_(options),
      records_(records),
      spoil_(spoil),
      client_id_(sha256_hex("pelorin-loadgen client " + std::to_string(options.seed) + " " + std::to_string(id))
                     .substr(0, 32)) {}

Step SimulatedWorker::send(Call call, std::string method, std::string path, std::string body) {
    Step s;
    s.kind = Step::Kind::send;
    s.call = call;
    s.method = std::move(method);
    s.path = std::move(path);
    s.body = std::move(body);
    return s;
}

Step SimulatedWorker::sleep_until(Clock::time_point at) {
    Step s;
    s.kind = Step::Kind::sleep;
    s.until = at;
    return s;
}

// Keeps why the worker stopped. run_load counts a worker as finished when this is not empty.
Step SimulatedWorker::finish(std::string ending) {
    ending_ = std::move(ending);
    return Step{};
}

Step SimulatedWorker::start(Clock::time_point) {
    phase_ = Phase::challenge;
    note_ = StepNote{};
    return send(Call::challenge, "GET", kChallengePath, "");
}

// Resumes in `phase` on wake. A server's Retry-After is scaled like the simulated times, so 30 s
// at time scale 0.05 waits 1.5 s.
Step SimulatedWorker::retry_later(const HttpReply& reply, Clock::time_point now, Phase phase) {
    phase_ = phase;
    const Clock::duration wait =
        reply.retry_after ? scaled(options_, *reply.retry_after) : scaled(options_, options_.retry_wait);
    return sleep_until(now + wait);
}

Step SimulatedWorker::acquire() {
    phase_ = Phase::acquire;
    note_ = StepNote{};
    return send(Call::acquire, "POST", kAcquirePath, acquire_body(kReportedStartsPerSecond, proof_table_hash()));
}

Step SimulatedWorker::send_complete() {
    phase_ = Phase::completing;
    note_.repeat = false;
    return send(Call::complete, "POST", lease_path(lease_id_, "complete"), complete_body_);
}

Step SimulatedWorker::next_beat_or_complete(Clock::time_point now) {
    phase_ = Phase::working;
    const Clock::time_point beat = now + scaled(options_, options_.heartbeat);
    // Wakes at the earliest of the next heartbeat, the end of the work and the point of falling
    // silent. With heartbeat 20 s, work 120 s and scale 1, an honest worker's first wake is at 20
    // s.
    return sleep_until(std::min({beat, work_ends_, silent_from_}));
}

Step SimulatedWorker::on_reply(const HttpReply& reply, Clock::time_point now) {
    switch (phase_) {
        case Phase::challenge: {
            // Any status but 200, 4xx included, asks for a new challenge later.
            if (reply.status != 200) return retry_later(reply, now, Phase::challenge);
            const Challenge challenge = read_challenge(reply.body);
            if (challenge.difficulty_bits > kMaxDifficultyBits)
                return finish("the challenge asks for " + std::to_string(challenge.difficulty_bits) +
                              " bits; the load tool solves up to " + std::to_string(kMaxDifficultyBits));
            // Solving runs on the event loop's thread, and kMaxDifficultyBits keeps it short.
            const std::uint64_t solution = solve_challenge(challenge.nonce, challenge.difficulty_bits, {});
            phase_ = Phase::registration;
            return send(Call::registration, "POST", kRegisterPath,
                        registration_body(challenge.challenge_id, solution, client_id_,
                                          sha256_hex("pelorin-loadgen hardware " + std::to_string(id_)),
                                          sha256_hex("pelorin-loadgen")));
        }
        case Phase::registration: {
            // A challenge serves one registration: any failure starts again from a new one.
            if (retryable(reply.status)) return retry_later(reply, now, Phase::challenge);
            if (reply.status != 200) return finish("registration refused with status " + std::to_string(reply.status));
            token_ = read_registration(WorkerIdentity{client_id_, "", ""}, reply.body).token;
            phase_ = Phase::benchmark;
            return send(Call::benchmark, "POST", kBenchmarkPath,
                        benchmark_body(sha256_hex("pelorin-loadgen"), kBackend, kReportedStartsPerSecond));
        }
        case Phase::benchmark:
            if (retryable(reply.status)) return retry_later(reply, now, Phase::benchmark);
            // Once no retry is due, any reply, even a refusal, moves on to acquire.
            return acquire();
        case Phase::acquire: {
            if (retryable(reply.status)) return retry_later(reply, now, Phase::acquire);
            if (reply.status == 401) return start(now);  // the token was forgotten: register again
            if (reply.status != 200) return finish("acquire refused with status " + std::to_string(reply.status));
            const Lease lease = read_lease(reply.body);
            // The server has no more work, which is the worker's normal ending.
            if (lease.complete) return finish("complete");
            lease_id_ = lease.lease_id;
            begin_ = lease.begin;
            end_ = lease.end;
            note_ = StepNote{lease_id_, begin_, end_};
            const EndBound e = parse_end_bound(end_);
            // The unit's size, used to scale heartbeat progress. The end bound may stand for 2^128
            // itself.
            unit_starts_ = unit_size(UnitRange{parse_u128(begin_), e.value, e.end_is_2_128});
            work_started_ = now;
            work_ends_ = now + scaled(options_, options_.work);
            // Vanishing and slow workers fall silent halfway through the unit.
            silent_from_ = behaviour_ == Behaviour::vanishing || behaviour_ == Behaviour::slow
                               ? now + scaled(options_, options_.work) / 2
                               : Clock::time_point::max();
            const bool wrong = behaviour_ == Behaviour::wrong;
            // The records are built once here, so a retried or repeated complete sends the same
            // body.
            complete_body_ = complete_body(wrong ? records_.wrong(begin_, end_, spoil_) : records_.honest(begin_, end_));
            note_.wrong = wrong;
            completes_sent_twice_ = false;
            return next_beat_or_complete(now);
        }
        case Phase::working:
            // A lost lease ends this unit, and the worker asks for a new one.
            if (lease_lost(reply.status)) return acquire();
            return next_beat_or_complete(now);  // a failed heartbeat is sent again at the next beat
        case Phase::completing:
            if (retryable(reply.status)) return retry_later(reply, now, Phase::completing);
            if (behaviour_ == Behaviour::duplicate && !completes_sent_twice_) {
                completes_sent_twice_ = true;
                Step again = send_complete();
                // Set after send_complete, which clears repeat, so that the second complete's note
                // is marked.
                note_.repeat = true;
                return again;
            }
            return acquire();
        case Phase::waiting_to_complete: break;
    }
    // Reached from waiting_to_complete, where no request should be in flight.
    throw std::logic_error("a reply came while the worker was waiting");
}

Step SimulatedWorker::on_wake(Clock::time_point now) {
    switch (phase_) {
        case Phase::challenge: return start(now);
        case Phase::benchmark:
            return send(Call::benchmark, "POST", kBenchmarkPath,
                        benchmark_body(sha256_hex("pelorin-loadgen"), kBackend, kReportedStartsPerSecond));
        case Phase::acquire: return acquire();
        case Phase::completing:
        // A slow worker's wait ends here with its late complete.
        case Phase::waiting_to_complete: return send_complete();
        // Registration is sent straight after the challenge reply and never after a sleep.
        case Phase::registration: break;
        case Phase::working: {
            if (now >= silent_from_) {
                if (behaviour_ == Behaviour::vanishing) return finish("vanished");
                // Slow: silent until the lease has run out, then the complete.
                phase_ = Phase::waiting_to_complete;
                // The lease time-out is real time and unscaled, and one scaled heartbeat more puts
                // the complete past it. Silent at 60 s, with a 600 s lease and a 20 s heartbeat,
                // the complete goes at 680 s.
                return sleep_until(silent_from_ + std::chrono::duration_cast<Clock::duration>(options_.lease_timeout) +
                                   scaled(options_, options_.heartbeat));
            }
            if (now >= work_ends_) return send_complete();
            const double done = std::chrono::duration<double>(now - work_started_) /
                                std::chrono::duration<double>(work_ends_ - work_started_);
            // Progress is the share of the work time gone, times the unit's size: 30 s of 120 s
            // into a 4096-start unit reports 1024.
            const auto progress = static_cast<std::uint64_t>(static_cast<double>(unit_starts_) * std::clamp(done, 0.0, 1.0));
            return send(Call::heartbeat, "PUT", lease_path(lease_id_, "heartbeat"), heartbeat_body(progress));
        }
    }
    throw std::logic_error("the worker woke while a request was in flight");
}

}  // namespace pelorin::loadgen
