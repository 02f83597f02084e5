#pragma once
// The SQLite store's writes on one connection, committed in groups: each operation runs in a
// savepoint of the transaction that is open (opening one when none is), and the transaction
// is committed once no operation waits to run, or after kGroupCommitMax of them. One
// durable commit then covers several requests, where each used to pay its own; every
// operation still returns only once its changes are durable, so durability is as before.
// Waiting operations are woken when the connection frees, instead of polling SQLite's lock.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "server/store/sqlite_db.hpp"

namespace pelorin::server {

class SqliteWriter {
public:
    // Opens the file, which must exist: the writer never makes a database.
    explicit SqliteWriter(const std::filesystem::path& path);

    // Runs `operation` on the writer's connection and returns its value once the group it
    // ran in is committed; rethrows what it threw. The operation keeps its changes by
    // committing a SqliteTransaction of Kind::part; otherwise they are undone. Throws
    // std::runtime_error "database commit failed: <text>" when the group's commit failed.
    template <typename Operation>
    auto run(Operation&& operation) -> std::invoke_result_t<Operation&, SqliteDb&> {
        using Value = std::invoke_result_t<Operation&, SqliteDb&>;
        if constexpr (std::is_void_v<Value>) {
            run_turn([&](SqliteDb& db) { operation(db); });
        } else {
            std::optional<Value> value;
            run_turn([&](SqliteDb& db) { value.emplace(operation(db)); });
            return std::move(*value);
        }
    }

private:
    void run_turn(const std::function<void(SqliteDb&)>& turn);
    // Waits until the group is committed or failed (its failure's text, or "").
    std::string settle(std::unique_lock<std::mutex>& lock, std::uint64_t group);
    void fail_group(std::uint64_t group, const std::string& text);

    SqliteDb db_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;        // an operation or a commit has the connection
    bool open_ = false;        // the group's transaction is open
    int waiting_ = 0;          // operations waiting for the connection
    int turns_ = 0;            // operations in the open group
    std::uint64_t group_ = 0;  // the newest group (open or settled)
    std::uint64_t settled_ = 0;
    std::map<std::uint64_t, std::string> failures_;  // recent failed groups
};

}  // namespace pelorin::server
