// The SQLite group writer under concurrent writers: each operation's changes stand or fall on
// their own inside a shared transaction, and an operation returns only once another
// connection can read what it committed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/store/sqlite_db.hpp"
#include "server/store/sqlite_writer.hpp"
#include "tests/support/temp_folder.hpp"

namespace pelorin::server {
namespace {

TEST(SqliteWriter, ConcurrentOperationsCommitInGroupsAndFailAlone) {
    const auto folder = test_support::make_temp_folder("pelorin-writer");
    const auto file = folder / "w.db";
    SqliteDb(file).exec("CREATE TABLE t (thread INTEGER NOT NULL, i INTEGER NOT NULL, PRIMARY KEY (thread, i))");
    SqliteWriter writer(file);

    constexpr int kThreads = 8, kOperations = 60;
    // Every seventh operation writes, then fails before it commits; every eleventh writes and
    // returns without committing. Neither may leave a row, nor take the others' rows along.
    const auto kept = [](int i) { return i % 7 != 3 && i % 11 != 5; };
    std::atomic<int> unseen{0}, wrong_throws{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SqliteDb reader(file);
            for (int i = 0; i < kOperations; ++i) {
                try {
                    const int n = writer.run([&](SqliteDb& db) {
                        SqliteTransaction part(db, SqliteTransaction::Kind::part);
                        db.prepare("INSERT INTO t (thread, i) VALUES (?, ?)").bind(t, i).run();
                        if (i % 7 == 3) throw std::invalid_argument("refused");
                        if (i % 11 == 5) return 0;
                        part.commit();
                        return 1;
                    });
                    if (n == 0) continue;
                } catch (const std::invalid_argument&) {
                    if (i % 7 != 3) ++wrong_throws;
                    continue;
                }
                // Answered after its commit: another connection sees the row at once.
                SqliteStatement s = reader.prepare("SELECT COUNT(*) FROM t WHERE thread = ? AND i = ?");
                s.bind(t, i).step();
                if (s.int64(0) != 1) ++unseen;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unseen.load(), 0);
    EXPECT_EQ(wrong_throws.load(), 0);

    SqliteDb check(file);
    int expected = 0;
    for (int i = 0; i < kOperations; ++i) expected += kept(i) ? kThreads : 0;
    SqliteStatement all = check.prepare("SELECT COUNT(*) FROM t");
    all.step();
    EXPECT_EQ(all.int64(0), expected);
    SqliteStatement stray = check.prepare("SELECT COUNT(*) FROM t WHERE i % 7 = 3 OR i % 11 = 5");
    stray.step();
    EXPECT_EQ(stray.int64(0), 0) << "an operation that did not commit left its row";
    std::filesystem::remove_all(folder);
}

TEST(SqliteWriter, AFailedCommitFailsEveryOperationOfItsGroup) {
    const auto folder = test_support::make_temp_folder("pelorin-writer");
    const auto file = folder / "w.db";
    SqliteDb(file).exec(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY); "
        "CREATE TABLE child (parent INTEGER NOT NULL REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    SqliteWriter writer(file);
    // A deferred foreign key is checked at COMMIT: the group's commit fails, and the
    // operation is told so rather than answered as if its changes stood.
    EXPECT_THROW(writer.run([](SqliteDb& db) {
        SqliteTransaction part(db, SqliteTransaction::Kind::part);
        db.exec("INSERT INTO child (parent) VALUES (42)");
        part.commit();
    }),
                 std::runtime_error);
    // The writer goes on: the next group commits.
    writer.run([](SqliteDb& db) {
        SqliteTransaction part(db, SqliteTransaction::Kind::part);
        db.exec("INSERT INTO parent (id) VALUES (1); INSERT INTO child (parent) VALUES (1)");
        part.commit();
    });
    SqliteDb check(file);
    SqliteStatement s = check.prepare("SELECT COUNT(*) FROM child");
    s.step();
    EXPECT_EQ(s.int64(0), 1);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pelorin::server
