/*
 * Converts a worker identity to and from its stored JSON text. load_identity either parses the
 * stored text or, when nothing readable is stored, starts an identity that holds only a random
 * client id. identity_from_text refuses any member that could not be sent or written back into
 * JSON.
 */
#include "client/identity.hpp"

#include "client/identity_store.hpp"
#include "client/random_hex.hpp"
#include "text/json_text.hpp"
#include "text/safe_text.hpp"

namespace pelorin {

std::string identity_text(const WorkerIdentity& identity) {
    return "{\"client_id\":\"" + identity.client_id + "\",\"worker_id\":\"" + identity.worker_id +
           "\",\"token\":\"" + identity.token + "\"}";
}

WorkerIdentity load_identity() {
    const std::string text = read_identity_text();
    // Empty covers both a missing file and one that could not be read back; nothing is written
    // here, so this identity is stored only once registration writes it.
    if (text.empty()) {
        WorkerIdentity identity;
        // 16 random bytes give 32 lower-case hex digits.
        identity.client_id = random_hex(16);
        return identity;
    }
    return identity_from_text(text);
}

WorkerIdentity identity_from_text(std::string_view text) {
    WorkerIdentity identity;
    identity.client_id = json_string_field(text, "client_id", "");
    identity.worker_id = json_string_field(text, "worker_id", "");
    identity.token = json_string_field(text, "token", "");
    require_safe_text("Stored identity holds", "client_id", identity.client_id, TextPlace::json_string);
    require_safe_text("Stored identity holds", "worker_id", identity.worker_id, TextPlace::json_string);
    require_safe_text("Stored identity holds", "token", identity.token, TextPlace::json_string);
    return identity;
}

}  // namespace pelorin
