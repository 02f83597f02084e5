// The API's registration and benchmark exchanges.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "server/api.hpp"
#include "server/challenge_check.hpp"
#include "server/limits.hpp"
#include "server/network_ban.hpp"
#include "server/network_key.hpp"
#include "server/request_body.hpp"
#include "server/secure_random.hpp"
#include "server/worker_names.hpp"
#include "sha256/sha256.hpp"

namespace pelorin::server {
namespace {

ApiReply json_reply(const nlohmann::json& body) {
    // As in the lease exchanges, invalid UTF-8 in a string is replaced rather than thrown on.
    return ApiReply{200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

ApiReply Api::challenge(const Call&) {
    const Challenge c{"c-" + random_hex(12), random_hex(16), policy_.difficulty_bits};
    // The store is given the challenge's lifetime and the cap on open challenges along with it.
    store_.add_challenge(c, kChallengeLifetimeMs, kMaxOpenChallenges);
    return json_reply({{"challenge_id", c.id}, {"nonce", c.nonce}, {"difficulty_bits", c.difficulty_bits}});
}

ApiReply Api::register_worker(const Call& call) {
    std::string error;
    const auto doc = read_json_object(call.request.body, error);
    if (!doc) return error_reply(400, error);
    Registration r;
    const auto challenge_id = string_member(*doc, "challenge_id", kMaxWorkerTextBytes, error);
    const auto solution = string_member(*doc, "solution", kMaxWorkerTextBytes, error);
    const auto client_id = string_member(*doc, "client_id", kMaxWorkerTextBytes, error);
    const auto nickname = string_member(*doc, "nickname", kMaxWorkerTextBytes, error);
    const auto hardware_hash = string_member(*doc, "hardware_hash", kMaxWorkerTextBytes, error);
    const auto build_hash = string_member(*doc, "build_hash", kMaxWorkerTextBytes, error);
    if (!challenge_id || !solution || !client_id || !nickname || !hardware_hash || !build_hash)
        return error_reply(400, error);
    // Empty strings pass string_member; of these only challenge_id and solution must be non-empty,
    // and an empty nickname is replaced just below.
    if (challenge_id->empty() || solution->empty()) return error_reply(400, "challenge_id and solution are required strings");
    // A worker that names no one is "Anonymous", as every worker was before names were chosen.
    const std::string chosen = nickname->empty() ? std::string(kDefaultNickname) : *nickname;
    if (const auto fault = name_fault(chosen, "nickname")) return error_reply(400, *fault);

    // The challenge is found and its proof of work checked before the bans are read or anything is
    // written.
    const auto challenge = store_.find_challenge(*challenge_id);
    if (!challenge) return error_reply(403, "unknown, used or expired challenge");
    if (!proof_of_work_holds(challenge->nonce, *solution, challenge->difficulty_bits))
        return error_reply(403, "proof of work does not reach " + std::to_string(challenge->difficulty_bits) + " zero bits");

    // A banned network or machine does not come back under a new identity.
    for (const Ban& ban : store_.bans()) {
        // A network ban matches when the address lies in its network; a hardware ban needs the
        // sent hardware hash to equal its value exactly.
        if (ban.kind == Ban::Kind::network && in_network(call.request.address, ban.value))
            return error_reply(403, "registration from the network " + ban.value + " is refused: " + ban.reason);
        if (ban.kind == Ban::Kind::hardware && ban.value == *hardware_hash)
            return error_reply(403, "registration from this machine is refused: " + ban.reason);
    }

    // The token goes to the worker once; the database keeps only its hash.
    const std::string token = random_hex(32);
    r.challenge_id = *challenge_id;
    // The client id proves who registers again; like the token, only its hash is kept.
    r.client_id_hash = client_id->empty() ? "" : sha256_hex(*client_id);
    r.nickname = chosen;
    r.hardware_hash = *hardware_hash;
    r.build_hash = *build_hash;
    r.address = call.request.address;
    r.network = network_key(call.request.address, policy_.trust.networks);
    r.token_hash = sha256_hex(token);
    const auto worker = store_.register_worker(r);
    // register_worker can still refuse the challenge after the lookup above; that refusal gets the
    // same 403 text as an unknown challenge.
    if (!worker) return error_reply(403, "unknown, used or expired challenge");
    metrics_.count_registration();
    ApiReply reply = json_reply({{"worker_id", *worker}, {"token", token}});
    // The worker id is set on the reply as well, since api_handler returns it to the listener.
    reply.worker_id = *worker;
    return reply;
}

ApiReply Api::set_names(const Call& call) {
    std::string error;
    const auto doc = read_json_object(call.request.body, error);
    if (!doc) return error_reply(400, error);
    // Any member other than nickname or team refuses the whole request; the name in the message is
    // cut to kMaxNamedMemberBytes.
    for (const auto& member : doc->items())
        if (member.key() != "nickname" && member.key() != "team")
            return error_reply(400, "unknown member " + member.key().substr(0, kMaxNamedMemberBytes) +
                                        ": only nickname and team may be set");
    WorkerNames names;
    for (const char* key : {"nickname", "team"}) {
        // An absent key leaves its optional unset, so the store changes only the names that were
        // given.
        if (!doc->contains(key)) continue;
        const auto value = string_member(*doc, key, kMaxWorkerTextBytes, error);
        if (!value) return error_reply(400, error);
        // An empty team leaves the team; every other name must be one.
        const bool leaves_team = std::string_view(key) == "team" && value->empty();
        if (!leaves_team)
            if (const auto fault = name_fault(*value, key)) return error_reply(400, *fault);
        (std::string_view(key) == "team" ? names.team : names.nickname) = *value;
    }
    // An empty object, or one with neither key, changes nothing and is refused.
    if (!names.nickname && !names.team) return error_reply(400, "give nickname, team or both");
    const NamesOutcome out = store_.set_worker_names(call.worker.worker_id, names, kNameChangeIntervalMs);
    if (out.kind == NamesOutcome::Kind::unknown) return error_reply(401, "unknown bearer token");
    if (out.kind == NamesOutcome::Kind::too_soon) {
        // Milliseconds are rounded up to whole seconds: 1 ms gives 1 s, 1000 ms gives 1 s, 1500 ms
        // gives 2 s, so the client never retries too early.
        const int wait = static_cast<int>((out.wait_ms + 999) / 1000);
        ApiReply reply = error_reply(429, "names were changed a moment ago; try again in " + std::to_string(wait) + " s");
        reply.retry_after = wait;
        return reply;
    }
    return json_reply({{"worker_id", call.worker.worker_id}, {"nickname", out.nickname}, {"team", out.team}});
}

ApiReply Api::benchmark(const Call& call) {
    std::string error;
    const auto doc = read_json_object(call.request.body, error);
    if (!doc) return error_reply(400, error);
    const auto build_hash = string_member(*doc, "build_hash", kMaxWorkerTextBytes, error);
    const auto backend = string_member(*doc, "backend", kMaxWorkerTextBytes, error);
    const auto profile = string_member(*doc, "profile", kMaxWorkerTextBytes, error);
    const auto rate = number_member(*doc, "starts_per_second", error);
    // All four members must be present; the rate is a number, the rest strings.
    if (!build_hash || !backend || !profile || !rate) return error_reply(400, error);
    // The worker's word on its speed, capped at what any machine could reach: the fast-result
    // check weighs the server's own clock against it.
    store_.record_benchmark(call.worker.worker_id,
                            Benchmark{*build_hash, *backend, *profile, std::min(*rate, kMaxClaimedStartsPerSecond)});
    return json_reply({{"status", "recorded"}});
}

}  // namespace pelorin::server
