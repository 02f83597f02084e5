/*
 * Keeps the development coordinator running as a child process over one temporary state folder,
 * which outlives stops and restarts. `start` builds the command line from the saved arguments and
 * sets the CA path and port from the child's first two awaited lines. `restart` is `stop` then
 * `start`. The destructor stops the child before removing the folder.
 */
#include "tests/support/dev_coordinator_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/temp_folder.hpp"

namespace pelorin::test_support {

std::string dev_coordinator_binary() { return PELORIN_DEV_COORDINATOR_BINARY; }

DevCoordinatorProcess::DevCoordinatorProcess(std::vector<std::string> extra_args)
    : args_(std::move(extra_args)), state_dir_(make_temp_folder("pelorin-devcoord")) {
    try {
        // A throwing start leaves no destructor to run, so the folder just made is removed here
        // before the exception goes on.
        start();
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(state_dir_, ec);
        throw;
    }
}

DevCoordinatorProcess::~DevCoordinatorProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(state_dir_, ec);
}

std::string DevCoordinatorProcess::output() const { return child_.output(); }

void DevCoordinatorProcess::restart() {
    stop();
    start();
}

void DevCoordinatorProcess::restart(std::vector<std::string> extra_args) {
    stop();
    // The new arguments replace the saved ones, so a later restart() without arguments reuses
    // these rather than the constructor's.
    args_ = std::move(extra_args);
    start();
}

void DevCoordinatorProcess::start() {
    std::vector<std::string> argv = {dev_coordinator_binary(), "--state-dir", state_dir_.string(), "--port", "0"};
    argv.insert(argv.end(), args_.begin(), args_.end());
    const std::vector<std::string> lines = child_.start(argv, {"CA certificate: ", "Listening on https://127.0.0.1:"});
    // The first line is the text after the CA prefix, used as the file path; the second starts
    // with the port.
    ca_file_ = lines[0];
    port_ = std::stoi(lines[1]);
}

int DevCoordinatorProcess::stop(int sig) { return child_.stop(sig); }

}  // namespace pelorin::test_support
