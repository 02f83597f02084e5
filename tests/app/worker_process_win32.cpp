/*
 * Runs the worker executable as a child process whose standard output and error both go to one
 * file, so a test can start it, wait for it with a time limit and read what it printed. The
 * constructor throws if the file cannot be created or the process cannot start. The destructor
 * kills a worker that is still running before releasing its handle.
 */
#include "worker_process_win32.hpp"

#include <algorithm>
#include <stdexcept>

#include "client/windows_text.hpp"
#include "scoped_env.hpp"

namespace pelorin::test {

WorkerProcess::WorkerProcess(const std::wstring& arguments, std::filesystem::path output_file)
    : output_file_(std::move(output_file)) {
    // The handle must be inheritable, since the child receives it as its output and error through
    // the inherit flag passed to CreateProcessW.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // FILE_SHARE_READ lets the file be read while the worker still holds it open for writing.
    const HANDLE output = CreateFileW(output_file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + utf8_of(output_file_));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    const std::wstring program = utf8_to_utf16(PELORIN_WORKER_EXE);
    std::wstring command_line = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The error text is taken before CloseHandle, which could change the thread's last error.
    const std::string start_error = started ? "" : last_error_text();
    // The parent's copy is closed on both paths; a started child writes through its own inherited
    // copy.
    CloseHandle(output);
    if (!started) throw std::runtime_error("cannot start " + std::string(PELORIN_WORKER_EXE) + ": " + start_error);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
}

WorkerProcess::~WorkerProcess() {
    if (!wait(std::chrono::milliseconds(0))) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, INFINITE);
    }
    CloseHandle(process_);
}

std::optional<DWORD> WorkerProcess::wait(std::chrono::milliseconds limit) const {
    // Timeout and wait failure both give nullopt, and a zero limit only polls.
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return status;
}

std::string WorkerProcess::output() const {
    std::string text = read_file(output_file_);
    // Carriage returns are dropped so expected text can use plain newlines.
    std::erase(text, '\r');
    return text;
}

}  // namespace pelorin::test
