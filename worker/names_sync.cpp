#include "worker/names_sync.hpp"

#include "client/coordinator_api.hpp"
#include "client/https_transport.hpp"
#include "state/worker_settings.hpp"
#include "text/display_text.hpp"
#include "worker/status_text.hpp"

namespace pelorin {
namespace {

// What a worker with these chosen names looks like on the coordinator: no nickname is the
// default one.
VolunteerNames as_shown(const VolunteerNames& names) {
    return {names.nickname.empty() ? kAnonymousNickname : names.nickname, names.team};
}

}  // namespace

void remember_accepted_names(const std::string& worker_id, const VolunteerNames& names) {
    try {
        WorkerSettings settings = load_settings().settings;
        settings.accepted_by = worker_id;
        settings.accepted = as_shown(names);
        save_settings(settings);
    } catch (const std::exception&) {
        // Sent again at the next start, which the coordinator takes as no change.
    }
}

void sync_names(FrontEnd& fe, const WorkerIdentity& identity) {
    const VolunteerNames wanted = as_shown(fe.names);
    const WorkerSettings settings = load_settings().settings;
    // A worker whose names were never set is shown with the defaults.
    const VolunteerNames known = settings.accepted_by == identity.worker_id && !identity.worker_id.empty()
                                     ? settings.accepted
                                     : VolunteerNames{kAnonymousNickname, ""};
    if (wanted == known) return;
    try {
        send_names(identity.token, wanted.nickname, wanted.team);
    } catch (const HttpsError& e) {
        if (e.failure() != HttpsFailure::status || (e.status() != 404 && e.status() != 400)) throw;
        fe.post_status(e.status() == 404 ? names_unknown_text() : names_refused_text(printable_text(e.what())));
        return;
    }
    remember_accepted_names(identity.worker_id, fe.names);
    fe.post_status(names_accepted_text(wanted.nickname, wanted.team));
}

}  // namespace pelorin
