#include "state/worker_settings.hpp"


#include <utility>

#include "state/data_folder.hpp"
#include "state/durable_file.hpp"
#include "state/flat_members.hpp"

namespace pelorin {
namespace {

constexpr const char* kFileName = "settings.json";
// A day without input at most: beyond that the option would never let work run.
constexpr std::uint32_t kLongestInUseMinutes = 24 * 60;

const char* flag(bool value) { return value ? "true" : "false"; }

// ,"key":"value" for a text that is set; nothing for an empty one.
std::string optional_member(const char* key, const std::string& value) {
    return value.empty() ? std::string() : ",\"" + std::string(key) + "\":\"" + value + "\"";
}

SettingsLoad settings_of(const FlatFileLoad& file) {
    if (!file.members) return SettingsLoad{{}, file.unusable};
    try {
        // Every member is read before any is used: a file is taken whole or not at all.
        const FlatMembers m(*file.members);
        WorkerSettings s;
        s.profile = static_cast<int>(m.number_within("profile", 0, 2));
        s.pause_on_battery = m.boolean("pause_on_battery");
        s.pause_while_in_use = m.boolean("pause_while_in_use");
        s.in_use_minutes = static_cast<std::uint32_t>(m.number_within("in_use_minutes", 1, kLongestInUseMinutes));
        const auto optional_text = [&m](const char* key) { return m.has(key) ? m.text(key) : std::string(); };
        s.names = {optional_text("nickname"), optional_text("team")};
        s.accepted_by = optional_text("accepted_by");
        s.accepted = {optional_text("accepted_nickname"), optional_text("accepted_team")};
        // A name edited into the file by hand is checked as one given on the command line.
        for (const auto& [text, what] : {std::pair{s.names.nickname, "nickname"}, std::pair{s.names.team, "team"}})
            if (!text.empty())
                if (const std::string problem = name_problem(text, what); !problem.empty())
                    throw NotFlatObject("its " + problem);
        return SettingsLoad{s, {}};
    } catch (const NotFlatObject& e) {
        return SettingsLoad{{}, e.what()};
    }
}

}  // namespace

std::string settings_text(const WorkerSettings& s) {
    return "{\"profile\":" + std::to_string(s.profile) + ",\"pause_on_battery\":" + flag(s.pause_on_battery) +
           ",\"pause_while_in_use\":" + flag(s.pause_while_in_use) +
           ",\"in_use_minutes\":" + std::to_string(s.in_use_minutes) + optional_member("nickname", s.names.nickname) +
           optional_member("team", s.names.team) + optional_member("accepted_by", s.accepted_by) +
           optional_member("accepted_nickname", s.accepted.nickname) + optional_member("accepted_team", s.accepted.team) +
           "}\n";
}

SettingsLoad load_settings() { return settings_of(read_flat_json_file(data_folder_location() / kFileName)); }

SettingsLoad settings_from_text(std::string_view text) { return settings_of(flat_json_load(text)); }

void save_settings(const WorkerSettings& settings) {
    replace_or_throw(data_folder() / kFileName, settings_text(settings), FileAccess::shared, "settings");
}

}  // namespace pelorin
