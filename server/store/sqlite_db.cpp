/*
 * Wraps one SQLite connection: SqliteDb opens and configures it, runs parameterless SQL and lends
 * prepared statements from a cache keyed by their text, and SqliteTransaction brackets work with
 * BEGIN, BEGIN IMMEDIATE or a savepoint. A cached statement is lent through a busy flag stored in
 * its map node. The borrowing SqliteStatement sets that flag, and clears it when it resets the
 * statement on destruction. Failures become std::runtime_error carrying SQLite's message.
 */
#include "server/store/sqlite_db.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "server/store/store_limits.hpp"
#include "sha256/sha256.hpp"

namespace pelorin::server {
namespace {

// With extended result codes on, the low byte is the primary code, so SQLITE_BUSY_SNAPSHOT still
// reads as busy; without a connection, the code's generic text is used instead.
[[noreturn]] void fail(sqlite3* db, int code, const std::string& what) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) text = "the database stayed locked (" + text + ")";
    throw std::runtime_error(what + ": " + text);
}

// pelorin_sha256_hex(text): the migration that hashes stored client ids runs in SQL, as
// PostgreSQL's does with its own sha256().
void sha256_hex_function(sqlite3_context* context, int, sqlite3_value** argv) {
    // A NULL argument hashes as empty text. The byte count is read after the text so it measures
    // the UTF-8 form, and SQLITE_TRANSIENT copies the digest before the local string is destroyed.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string digest = sha256_hex(std::string_view(text == nullptr ? "" : text,
                                                           static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_text(context, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, "database statement failed");
}

SqliteStatement::SqliteStatement(sqlite3* db, sqlite3_stmt* kept, bool* busy) : db_(db), stmt_(kept), busy_(busy) {
    *busy_ = true;
}

SqliteStatement::~SqliteStatement() {
    if (busy_ == nullptr) {
        sqlite3_finalize(stmt_);
        return;
    }
    sqlite3_reset(stmt_);  // ends a read left mid-way, so its snapshot does not outlive the transaction
    sqlite3_clear_bindings(stmt_);
    *busy_ = false;
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), busy_(other.busy_) {
    // The moved-from object keeps no statement and no flag, so its destructor finalizes null,
    // which SQLite ignores.
    other.stmt_ = nullptr;
    other.busy_ = nullptr;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc, "database statement failed");
}

std::int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double SqliteStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool SqliteStatement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
bool SqliteStatement::is_real(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_FLOAT; }
void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

void SqliteStatement::bind_one(int index, std::int64_t value) {
    if (const int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) fail(db_, rc, "database bind failed");
}

void SqliteStatement::bind_one(int index, double value) {
    if (const int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) fail(db_, rc, "database bind failed");
}

void SqliteStatement::bind_one(int index, std::string_view value) {
    // An empty view may point nowhere, which SQLite would bind as NULL: empty text is text.
    const char* text = value.data() != nullptr ? value.data() : "";
    // SQLITE_TRANSIENT copies the bytes, so the view need only live through this call.
    const int rc = sqlite3_bind_text64(stmt_, index, text, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(db_, rc, "database bind failed");
}

void SqliteStatement::bind_one(int index, std::nullopt_t) {
    if (const int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) fail(db_, rc, "database bind failed");
}

void SqliteStatement::bind_one(int index, const std::optional<std::int64_t>& value) {
    if (value) bind_one(index, *value);
    else bind_one(index, std::nullopt);
}

SqliteDb::SqliteDb(const std::filesystem::path& path, bool create) {
    // NOMUTEX leaves locking to the callers: a connection is used by one thread at a time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    // sqlite3_open_v2 can hand back a handle even on failure; it is read for the message, then
    // closed.
    if (rc != SQLITE_OK) {
        const std::string text = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open the database " + path.string() + ": " + text);
    }
    // A throwing constructor runs no destructor, so a failure in this setup closes the handle
    // itself.
    try {
        sqlite3_busy_timeout(db_, static_cast<int>(kDatabaseBusyTimeout.count()));
        sqlite3_extended_result_codes(db_, 1);
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
        const int fn = sqlite3_create_function_v2(db_, "pelorin_sha256_hex", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                  nullptr, sha256_hex_function, nullptr, nullptr, nullptr);
        if (fn != SQLITE_OK) fail(db_, fn, "cannot prepare the database " + path.string());
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

SqliteDb::~SqliteDb() {
    // Kept statements go first: sqlite3_close will not close a connection that still has
    // unfinalized statements.
    for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
    sqlite3_close(db_);
}

// Example: a loop stepping the kept statement for text A calls prepare(A) again. It finds that
// statement busy and gets one of its own, finalized when it ends, so the outer loop's cursor is
// untouched.
SqliteStatement SqliteDb::prepare(std::string_view sql) {
    const auto found = kept_.find(std::string(sql));
    if (found != kept_.end()) {
        if (found->second.busy) return SqliteStatement(db_, sql);
        return SqliteStatement(db_, found->second.stmt, &found->second.busy);
    }
    if (kept_.size() >= kMaxKeptStatements) return SqliteStatement(db_, sql);
    SqliteStatement fresh(db_, sql);  // throws on a bad statement, before anything is kept
    Kept& kept = kept_[std::string(sql)];
    // fresh now holds null, so its destructor finalizes nothing; the cache owns the statement
    // until ~SqliteDb.
    kept.stmt = fresh.release();
    return SqliteStatement(db_, kept.stmt, &kept.busy);
}

void SqliteDb::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // sqlite3_exec allocates its message, which must be freed with sqlite3_free once copied.
        const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        if ((rc & 0xff) == SQLITE_BUSY) throw std::runtime_error("database statement failed: the database stayed locked (" + text + ")");
        throw std::runtime_error("database statement failed: " + text);
    }
}

std::int64_t SqliteDb::now_ms() {
    // 2440587.5 is the Julian day number of the Unix epoch and a day has 86400000 ms: julianday
    // 2440588.5 gives 1.0 × 86400000 = 86400000.
    SqliteStatement s = prepare("SELECT CAST(ROUND((julianday('now') - 2440587.5) * 86400000.0) AS INTEGER)");
    s.step();
    return s.int64(0);
}

std::int64_t SqliteDb::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int SqliteDb::changes() const { return sqlite3_changes(db_); }
bool SqliteDb::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

SqliteTransaction::SqliteTransaction(SqliteDb& db, Kind kind) : db_(db), kind_(kind) {
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy time-out. A plain BEGIN
    // locks only as statements need it, and a part is a savepoint inside the transaction already
    // open.
    db_.exec(kind == Kind::part ? "SAVEPOINT part" : kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteTransaction::~SqliteTransaction() {
    if (open_) {
        try {
            // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE then
            // removes it, leaving the outer transaction open.
            db_.exec(kind_ == Kind::part ? "ROLLBACK TO part; RELEASE part" : "ROLLBACK");
        } catch (...) {
            // The connection rolled back on its own (a failed COMMIT, a full disk); nothing
            // is left open.
        }
    }
}

void SqliteTransaction::commit() {
    // If this throws, open_ stays true and the destructor rolls back.
    db_.exec(kind_ == Kind::part ? "RELEASE part" : "COMMIT");
    open_ = false;
}

}  // namespace pelorin::server
