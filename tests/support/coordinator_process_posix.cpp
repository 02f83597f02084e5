/*
 * Drives the real coordinator program from tests around one temporary folder. The constructor
 * fills that folder with TLS material. `command` runs the program against the folder to
 * completion. `serve` starts it as a long-lived child through ServerChild and reads the bound port
 * from the line the child prints. The database, certificate, key, command output files and journal
 * all live in that folder, so every call shares it. The destructor stops the child before the
 * folder is deleted.
 */
#include "tests/support/coordinator_process.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "tests/support/program_run.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/dev-coordinator/tls_material.hpp"

namespace pelorin::test_support {

std::string coordinator_binary() { return PELORIN_COORDINATOR_BINARY; }

CoordinatorProcess::CoordinatorProcess() : folder_(make_temp_folder("pelorin-coordinator")) {
    try {
        // A constructor that throws gets no destructor call, so the new folder is removed here
        // before the exception goes on; the error_code overload keeps a failed removal from
        // throwing over it.
        ca_file_ = devcoord::ensure_tls_material(folder_).ca_certificate;
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw;
    }
}

CoordinatorProcess::~CoordinatorProcess() {
    // The child is stopped first so it is no longer writing its journal or database while the
    // folder is removed.
    child_.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

CommandResult CoordinatorProcess::command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {coordinator_binary(), "--state-dir", folder_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Every command writes to the same two output paths in the folder.
    return run_program(argv, folder_ / "command.out", folder_ / "command.err");
}

void CoordinatorProcess::serve(const std::vector<std::string>& flags, int port) {
    // serve needs a database; a test that has added no campaign serves an empty one.
    const bool own_database = std::find(flags.begin(), flags.end(), "--database") == flags.end();
    if (own_database && !std::filesystem::exists(database())) {
        const CommandResult init = command({"init"});
        if (init.status != 0) throw std::runtime_error("init failed: " + init.err);
    }
    std::vector<std::string> argv = {coordinator_binary(),
                                     "--state-dir",
                                     folder_.string(),
                                     "serve",
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--tls-cert",
                                     certificate().string(),
                                     "--tls-key",
                                     key().string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    // Launcher words go in front of the whole command line, so the launcher receives the
    // coordinator binary and its arguments as its own trailing arguments; an empty launcher leaves
    // argv unchanged.
    argv.insert(argv.begin(), launcher.begin(), launcher.end());
    const std::vector<std::string> lines = child_.start(argv, {"Listening on https://127.0.0.1:"}, folder_ / "journal.log");
    // The text after the listening prefix begins with the port; std::stoi stops at the first
    // non-digit, so "43127/" gives 43127.
    port_ = std::stoi(lines[0]);
}

std::string CoordinatorProcess::journal() const { return file_text(folder_ / "journal.log"); }

int CoordinatorProcess::operator_port() const {
    const std::string out = output();
    const std::string mark = "Operator's view on http://127.0.0.1:";
    const std::size_t at = out.find(mark);
    if (at == std::string::npos) throw std::runtime_error("no operator's port in: " + out);
    // std::stoi reads the digits after the mark and stops at '/', so
    // "...127.0.0.1:8081/?view=operator" gives 8081; with no digit there it throws
    // std::invalid_argument.
    return std::stoi(out.substr(at + mark.size()));
}

}  // namespace pelorin::test_support
