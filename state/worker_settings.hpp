#pragma once
// settings.json in the data folder: what the user chose (the work profile, the two opt-in
// pauses, the volunteer's names), kept from one start to the next, and the names the
// coordinator last accepted. A missing or unusable file means the defaults, never a failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "state/volunteer_names.hpp"

namespace pelorin {

struct WorkerSettings {
    int profile = 0;  // the work profile's index: 0 balanced, 1 maximum, 2 quiet
    bool pause_on_battery = false;
    bool pause_while_in_use = false;
    std::uint32_t in_use_minutes = 3;  // no input for this long: the computer is not in use
    VolunteerNames names{};            // as the volunteer chose them
    // The names the coordinator last accepted, and for which worker id: at start they are sent
    // again only when the chosen ones differ. Empty accepted_by: none accepted yet.
    std::string accepted_by{};
    VolunteerNames accepted{};
};

// The file's one line: {"profile":0,"pause_on_battery":false,...}, ending in a line feed; the
// names' members only when set, so a file without names reads as it always did.
std::string settings_text(const WorkerSettings& settings);

struct SettingsLoad {
    WorkerSettings settings;  // the file's, or the defaults
    // Why the file was not used ("it is malformed at byte 3", "its profile is 7, not 0 to 2");
    // empty when it was, or when there is none.
    std::string unusable;
};
SettingsLoad load_settings();
// The same on a file's bytes already read (no bytes at all: "it is empty").
SettingsLoad settings_from_text(std::string_view text);

// Through the same durable replace as the checkpoint. Throws std::runtime_error "Could not
// write settings" or "Could not commit settings"; the previous file is then unchanged.
void save_settings(const WorkerSettings& settings);

}  // namespace pelorin
