#include "server/store/sqlite_writer.hpp"

#include <stdexcept>

#include "server/store/store_limits.hpp"

namespace pelorin::server {

SqliteWriter::SqliteWriter(const std::filesystem::path& path) : db_(path, false) {}

void SqliteWriter::run_turn(const std::function<void(SqliteDb&)>& turn) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [this] { return !busy_; });
    --waiting_;
    busy_ = true;
    const bool begin = !open_;
    lock.unlock();

    std::exception_ptr thrown;
    std::string lost;  // why the whole group was lost, when it was
    try {
        if (begin) db_.exec("BEGIN IMMEDIATE");
    } catch (...) {
        lock.lock();
        busy_ = false;
        changed_.notify_all();
        throw;
    }
    try {
        turn(db_);
    } catch (const std::exception& e) {
        thrown = std::current_exception();
        // Some failures (a full disk, an I/O error) end the whole transaction, not just the
        // operation's savepoint: the group's earlier operations are lost with it.
        if (!db_.in_transaction()) lost = e.what();
    } catch (...) {
        thrown = std::current_exception();
        if (!db_.in_transaction()) lost = "the transaction was rolled back";
    }

    lock.lock();
    if (begin) {
        open_ = true;
        ++group_;
        turns_ = 0;
    }
    const std::uint64_t group = group_;
    ++turns_;
    if (!lost.empty()) {
        open_ = false;
        fail_group(group, lost);
    }
    busy_ = false;
    changed_.notify_all();
    const std::string failed = settle(lock, group);
    if (thrown) std::rethrow_exception(thrown);
    if (!failed.empty()) throw std::runtime_error("database commit failed: " + failed);
}

std::string SqliteWriter::settle(std::unique_lock<std::mutex>& lock, std::uint64_t group) {
    while (settled_ < group) {
        // The last operation of a burst commits for all of them; under a steady stream, the
        // group is committed when it is full.
        const bool commit_now = open_ && !busy_ && group_ == group &&
                                (waiting_ == 0 || turns_ >= static_cast<int>(kGroupCommitMax));
        if (!commit_now) {
            changed_.wait(lock);
            continue;
        }
        busy_ = true;
        lock.unlock();
        std::string failed;
        try {
            db_.exec("COMMIT");
        } catch (const std::exception& e) {
            failed = e.what();
            try {
                if (db_.in_transaction()) db_.exec("ROLLBACK");
            } catch (...) {
                // Nothing more to undo: the connection ended the transaction itself.
            }
        }
        lock.lock();
        open_ = false;
        busy_ = false;
        if (failed.empty()) settled_ = group;
        else fail_group(group, failed);
        changed_.notify_all();
    }
    const auto failure = failures_.find(group);
    return failure == failures_.end() ? std::string() : failure->second;
}

void SqliteWriter::fail_group(std::uint64_t group, const std::string& text) {
    failures_[group] = text.empty() ? "the transaction was rolled back" : text;
    settled_ = group;
    // Only operations still waiting read a failure; they wake right after it.
    while (failures_.size() > 64) failures_.erase(failures_.begin());
}

}  // namespace pelorin::server
