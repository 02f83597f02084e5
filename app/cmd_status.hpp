#pragma once
// `pelorin-worker status`: where the worker keeps its state and what that state is, without
// contacting the coordinator. The bearer token is never shown.
#include <CLI/CLI.hpp>
#include <string>

#include "state/checkpoint.hpp"
#include "state/installation_totals.hpp"
#include "state/worker_settings.hpp"

namespace pelorin {

class StatusCommand {
public:
    explicit StatusCommand(CLI::App& parent);
    CLI::App* app() const { return app_; }
    int run() const;

private:
    CLI::App* app_;
};

// The report's lines, from what the folder holds: its path (and whether it exists), the
// identity text (empty when none is stored), the names' lines (names_report) after it, what
// load_stored_checkpoint found and this installation's totals.
std::string status_report(const std::string& folder, bool folder_exists, const std::string& identity_text,
                          const std::string& names_lines, const CheckpointLoad& checkpoint, const TotalsLoad& totals);
// The volunteer's names from settings.json, and whether the coordinator has them for the
// stored worker id.
std::string names_report(const SettingsLoad& settings, const std::string& identity_text);

}  // namespace pelorin
