#pragma once
// The volunteer's names brought to the coordinator: sent at start when they differ from what
// it last accepted for this worker, and what it accepted kept in settings.json.
#include <string>

#include "client/identity.hpp"
#include "worker/front_end.hpp"

namespace pelorin {

// After registration, before the benchmark report. A coordinator that does not know names
// (404) or refuses them (400) costs a line and nothing else; every other failure is thrown
// as any exchange's is (a service waits it out and tries again).
void sync_names(FrontEnd& front_end, const WorkerIdentity& identity);

// Keeps `names` as accepted for `worker_id` (registration sent the nickname). A failed save
// only means they are sent again at the next start.
void remember_accepted_names(const std::string& worker_id, const VolunteerNames& names);

}  // namespace pelorin
