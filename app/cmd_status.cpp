/*
 * Builds the status report from what the data folder holds, without contacting the coordinator.
 * status_report and names_report are plain functions over values that were already loaded:
 * identity text, settings, checkpoint and totals. StatusCommand::run only gathers those values and
 * prints the result.
 */
#include "app/cmd_status.hpp"

#include <filesystem>
#include <iostream>

#include "client/identity_store.hpp"
#include "state/data_folder.hpp"
#include "text/display_text.hpp"
#include "text/json_text.hpp"
#include "wideint/text_forms.hpp"
#include "wideint/unit_range.hpp"
#include "worker/status_text.hpp"

namespace pelorin {

StatusCommand::StatusCommand(CLI::App& parent) {
    app_ = parent.add_subcommand("status",
                                 "Show the data folder, the stored identity, the checkpoint and what this computer has done");
    app_->footer("Reads the data folder only; the coordinator is not contacted and the token is never shown.");
}

// Each section picks one line from what was loaded. The token is only tested for emptiness and
// never put into the text.
std::string status_report(const std::string& folder, bool folder_exists, const std::string& identity_text,
                          const std::string& names_lines, const CheckpointLoad& checkpoint, const TotalsLoad& totals) {
    std::string out = "Data folder   " + folder + (folder_exists ? "" : " (not made yet)") + "\n";
    // Identity counts as registered only when both worker_id and token are non-empty.
    if (identity_text.empty()) {
        out += "Identity      none stored; the next run registers\n";
    } else {
        const std::string worker_id = printable_text(json_string_field(identity_text, "worker_id", ""));
        const bool has_token = !json_string_field(identity_text, "token", "").empty();
        out += worker_id.empty() || !has_token ? "Identity      stored, not registered yet\n"
                                               : "Identity      registered as worker " + worker_id + "\n";
    }
    out += names_lines;
    // An unusable checkpoint is reported before the question of whether one exists, so that the
    // reason is shown.
    if (!checkpoint.unusable.empty()) {
        out += "Checkpoint    unusable: " + printable_text(checkpoint.unusable) +
               "; the run that leases its unit sets it aside and starts the unit from 0\n";
    } else if (const auto& cp = checkpoint.checkpoint; !cp) {
        out += "Checkpoint    none\n";
    } else {
        // The end may be 2^128, which is carried as a flag. For begin 0, end 1000 and offset 250
        // the line reads "250 of 1000 starts verified", followed by unit_percent_text's
        // percentage.
        const EndBound end = parse_end_bound(cp->end);
        const std::uint64_t count = unit_size(UnitRange{parse_u128(cp->begin), end.value, end.end_is_2_128});
        // Stored texts are shown, not obeyed: a control character in them is replaced.
        out += "Checkpoint    lease " + printable_text(cp->lease_id) + "\n";
        out += "              range [" + printable_text(cp->begin) + ", " + printable_text(cp->end) + ")\n";
        out += "              backend " + printable_text(cp->result.backend) + "\n";
        out += "              " + std::to_string(cp->offset) + " of " + std::to_string(count) +
               " starts verified (" + unit_percent_text(cp->offset, count) + ")\n";
    }
    // Loaded totals take precedence, then the reason they were unusable, then the line for no
    // totals yet.
    if (const auto& t = totals.totals) {
        out += installation_totals_text(t->units_accepted, biguint_to_decimal(t->starts_verified), t->since) + "\n";
    } else if (!totals.unusable.empty()) {
        out += "This computer: totals unusable (" + printable_text(totals.unusable) +
               "); the next run counts again from zero.\n";
    } else {
        out += "This computer: no unit accepted yet.\n";
    }
    return out;
}

// Unusable settings cut the report to one line with the reason.
std::string names_report(const SettingsLoad& load, const std::string& identity_text) {
    if (!load.unusable.empty()) return "Name          settings unusable (" + printable_text(load.unusable) + ")\n";
    const WorkerSettings& s = load.settings;
    // An empty nickname is compared as the anonymous default, as the run would send it.
    const VolunteerNames shown{s.names.nickname.empty() ? kAnonymousNickname : s.names.nickname, s.names.team};
    const std::string worker_id = json_string_field(identity_text, "worker_id", "");
    // As the run decides: a worker whose names were never set has the defaults.
    const VolunteerNames known =
        !worker_id.empty() && s.accepted_by == worker_id ? s.accepted : VolunteerNames{kAnonymousNickname, ""};
    // With no worker id nothing has been sent, so no standing is shown. For example, a nickname
    // "ana" accepted under another id differs from the defaults, so it reads "(sent at the next
    // run)".
    const std::string standing = worker_id.empty() ? "" : known == shown ? " (the coordinator has it)" : " (sent at the next run)";
    return "Name          " + (s.names.nickname.empty() ? std::string("none chosen, shown as Anonymous") : printable_line(s.names.nickname)) +
           standing + "\nTeam          " + (s.names.team.empty() ? std::string("none") : printable_line(s.names.team)) + standing + "\n";
}

int StatusCommand::run() const {
    // Only looks: a folder that does not exist is not made.
    const std::filesystem::path folder = data_folder_location();
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder read as false instead of
    // throwing.
    const bool exists = std::filesystem::is_directory(folder, ec);
    const std::string identity = read_identity_text();
    std::cout << status_report(path_text(folder), exists, identity, names_report(load_settings(), identity),
                               load_stored_checkpoint(), load_totals());
    // The report itself carries any unusable state, so the status is 0 whenever run() returns.
    return 0;
}

}  // namespace pelorin
