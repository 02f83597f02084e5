/*
 * Registers a worker with the coordinator. It fetches a challenge without a token, solves its
 * proof of work, posts the solution with the client id and hashes, and stores the returned worker
 * id and token. read_challenge and read_registration parse the two replies and refuse values that
 * could not go back into later JSON bodies. The identity is written only after both replies pass.
 */
#include "client/registration.hpp"

#include <stdexcept>
#include <utility>

#include "client/https_transport.hpp"
#include "client/identity_store.hpp"
#include "client/request_bodies.hpp"
#include "client/solve_challenge.hpp"
#include "text/json_text.hpp"
#include "text/safe_text.hpp"

namespace pelorin {
namespace {

// The difficulty when a challenge does not name one.
constexpr std::uint64_t kDefaultDifficultyBits = 18;

}  // namespace

WorkerIdentity register_worker(WorkerIdentity identity, const std::string& build_hash,
                               const std::string& hardware_hash,
                               const std::function<void(const std::string&)>& post_status, std::stop_token stop,
                               const std::string& nickname) {
    // No token exists yet, so the challenge is fetched without one; a transport error ends
    // registration before any status is posted.
    const Challenge challenge = read_challenge(https_request("GET", kChallengePath, "", "").body);
    const std::string& nonce = challenge.nonce;
    const std::string& challenge_id = challenge.challenge_id;
    const std::uint64_t difficulty = challenge.difficulty_bits;

    post_status("Registering public worker...\r\nSolving short anti-abuse challenge.");
    // The search is bounded only by the difficulty and by a request on `stop`.
    const std::uint64_t solution = solve_challenge(nonce, difficulty, stop);

    const HttpsResponse reply = https_request(
        "POST", kRegisterPath, registration_body(challenge_id, solution, identity.client_id, hardware_hash, build_hash, nickname),
        "");
    // The client id passes through unchanged; only worker_id and token come from the reply.
    identity = read_registration(std::move(identity), reply.body);
    // Storing comes last, so a refused reply leaves identity.bin as it was.
    write_identity_text(identity_text(identity));
    return identity;
}

Challenge read_challenge(std::string_view body) {
    Challenge challenge;
    challenge.nonce = json_string_field(body, "nonce", "");
    challenge.challenge_id = json_string_field(body, "challenge_id", "");
    // A reply without difficulty_bits reads as 18; a value the solver cannot reach is refused
    // before any work starts.
    challenge.difficulty_bits = json_u64_field(body, "difficulty_bits", kDefaultDifficultyBits);
    // Only challenge_id is checked, since it is copied into the register body; the nonce goes only
    // to the solver.
    require_safe_text("Coordinator sent", "challenge_id", challenge.challenge_id, TextPlace::json_string);
    require_reachable_difficulty(challenge.difficulty_bits);
    return challenge;
}

WorkerIdentity read_registration(WorkerIdentity identity, std::string_view body) {
    identity.worker_id = json_string_field(body, "worker_id", "");
    identity.token = json_string_field(body, "token", "");
    // An empty token would leave later requests without an Authorization header, so both members
    // are required.
    if (identity.worker_id.empty() || identity.token.empty()) {
        throw std::runtime_error("Registration response was incomplete");
    }
    require_safe_text("Coordinator sent", "worker_id", identity.worker_id, TextPlace::json_string);
    require_safe_text("Coordinator sent", "token", identity.token, TextPlace::json_string);
    return identity;
}

}  // namespace pelorin
