/*
 * Copies every row of one database into another, empty one, between SQLite and PostgreSQL in
 * either direction. copy_database first opens both through open_store, so both hold the newest
 * schema. It refuses a destination that holds data in any table but health, and it checks that
 * every source table exists there. Then, table by table in the destination's order, it reads the
 * source's rows as text through one Tables object and inserts them in batches through another,
 * each side inside a single transaction, and the writer commits before the reader. Finally both
 * databases are opened again read-only and their row counts are compared table by table.
 */
#include "server/store/database_copy.hpp"

#include <pqxx/pqxx>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/store/open_store.hpp"
#include "server/store/sqlite_db.hpp"
#include "server/store/store_limits.hpp"

// GCC 12 at -O3 takes the string appends that build the statements below for overlapping
// copies of impossible sizes (a known false positive of its -Wrestrict).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace pelorin::server {
namespace {

using Row = std::vector<std::optional<std::string>>;

// One side of a copy, as plain tables of text values: the engines' own types (SQLite's
// integers for truth values, PostgreSQL's booleans, identity columns) are mapped here alone.
class Tables {
public:
    virtual ~Tables() = default;
    // The tables of the schema in the order they were made, so a table comes after every
    // table it refers to; the engines' own bookkeeping left out.
    virtual std::vector<std::string> tables() = 0;
    // Column names in the table's own order; copy_database takes them from the destination and
    // reads the source by those names.
    virtual std::vector<std::string> columns(const std::string& table) = 0;
    // Calls row once for each row, with values in the order of columns and null as nullopt; the
    // same Row object is reused between calls, so a callee that keeps it must copy it.
    virtual void each_row(const std::string& table, const std::vector<std::string>& columns,
                          const std::function<void(const Row&)>& row) = 0;
    virtual void insert(const std::string& table, const std::vector<std::string>& columns, const std::vector<Row>& rows) = 0;
    virtual std::int64_t count(const std::string& table) = 0;
    // Whatever the engine needs after rows came with their ids (PostgreSQL's identities).
    virtual void after_insert(const std::string&) {}
    virtual void commit() = 0;
};

// Joins the quoted names with ", "; {"a", "b"} with sqlite_name gives "a" and "b", each in double
// quotes, separated by a comma.
std::string joined(const std::vector<std::string>& names, const std::function<std::string(const std::string&)>& quote) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + quote(n);
    return out;
}

std::string sqlite_name(const std::string& name) { return "\"" + name + "\""; }

class SqliteTables final : public Tables {
public:
    // A writer takes the write lock at once with BEGIN IMMEDIATE; a reader's plain BEGIN is
    // deferred, which is why the statement below runs.
    SqliteTables(const std::filesystem::path& path, bool write) : db_(path, false) {
        db_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        // The read snapshot is taken by the first statement; take it now.
        db_.prepare("SELECT COUNT(*) FROM sqlite_master").step();
    }
    // Rolls back a transaction that was never committed, for example when the copy threw; an error
    // from the rollback is swallowed so that the destructor does not throw.
    ~SqliteTables() override {
        if (open_) {
            try {
                db_.exec("ROLLBACK");
            } catch (...) {
            }
        }
    }

    std::vector<std::string> tables() override {
        SqliteStatement s = db_.prepare(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
        std::vector<std::string> out;
        while (s.step()) out.push_back(s.text(0));
        return out;
    }

    std::vector<std::string> columns(const std::string& table) override {
        SqliteStatement s = db_.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
        s.bind(table);
        std::vector<std::string> out;
        while (s.step()) out.push_back(s.text(0));
        return out;
    }

    void each_row(const std::string& table, const std::vector<std::string>& columns,
                  const std::function<void(const Row&)>& row) override {
        SqliteStatement s = db_.prepare("SELECT " + joined(columns, sqlite_name) + " FROM " + sqlite_name(table));
        Row values(columns.size());
        while (s.step()) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const int c = static_cast<int>(i);
                // Null stays nullopt; a real is printed with %.17g; anything else, integers
                // included, is read as its text, so 42 becomes "42".
                if (s.is_null(c)) {
                    values[i].reset();
                } else if (s.is_real(c)) {
                    // Seventeen digits read back as the same double.
                    char text[40];
                    std::snprintf(text, sizeof text, "%.17g", s.real(c));
                    values[i] = text;
                } else {
                    values[i] = s.text(c);
                }
            }
            row(values);
        }
    }

    void insert(const std::string& table, const std::vector<std::string>& columns, const std::vector<Row>& rows) override {
        std::string marks;
        // One placeholder for each column, so three columns give "?, ?, ?".
        for (std::size_t i = 0; i < columns.size(); ++i) marks += i == 0 ? "?" : ", ?";
        SqliteStatement s = db_.prepare("INSERT INTO " + sqlite_name(table) + " (" + joined(columns, sqlite_name) +
                                        ") VALUES (" + marks + ")");
        for (const Row& r : rows) {
            for (std::size_t i = 0; i < r.size(); ++i) {
                // Parameters are numbered from 1, hence i + 1.
                if (r[i]) s.bind_at(static_cast<int>(i) + 1, *r[i]);
                else s.bind_at(static_cast<int>(i) + 1, std::nullopt);
            }
            s.run();
            // reset lets the one prepared statement run again for the next row.
            s.reset();
        }
    }

    std::int64_t count(const std::string& table) override {
        SqliteStatement s = db_.prepare("SELECT COUNT(*) FROM " + sqlite_name(table));
        s.step();
        return s.int64(0);
    }

    void commit() override {
        db_.exec("COMMIT");
        open_ = false;
    }

private:
    SqliteDb db_;
    bool open_ = true;
};

class PostgresTables final : public Tables {
public:
    PostgresTables(const std::string& url, bool write) : connection_(connect(url)) {
        // A writer uses a default read-write transaction; a reader uses a read-only
        // repeatable-read one, so every table is read from the same snapshot.
        if (write) tx_ = std::make_unique<pqxx::work>(*connection_);
        else tx_ = std::make_unique<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>(*connection_);
    }

    std::vector<std::string> tables() override {
        std::vector<std::string> out;
        for (const pqxx::row& r :
             tx_->exec("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = current_schema() AND c.relkind = 'r' AND c.relname <> 'schema_version' "
                       "ORDER BY c.oid"))
            out.push_back(r[0].c_str());
        return out;
    }

    std::vector<std::string> columns(const std::string& table) override {
        std::vector<std::string> out;
        // $1::regclass resolves the table by name; attnum > 0 skips system columns, and dropped
        // columns are left out.
        for (const pqxx::row& r : tx_->exec_params("SELECT attname FROM pg_attribute WHERE attrelid = $1::regclass "
                                                   "AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
                                                   table))
            out.push_back(r[0].c_str());
        return out;
    }

    void each_row(const std::string& table, const std::vector<std::string>& columns,
                  const std::function<void(const Row&)>& row) override {
        const auto quote = [this](const std::string& n) { return tx_->quote_name(n); };
        // In pages, through a cursor, so a table of millions of rows is never held at once.
        tx_->exec("DECLARE copy_rows NO SCROLL CURSOR FOR SELECT " + joined(columns, quote) + " FROM " + quote(table));
        Row values(columns.size());
        for (;;) {
            // Each FETCH returns at most kCopyBatchRows rows, and a shorter page is the last; a
            // table of exactly kCopyBatchRows rows therefore takes one more, empty page.
            const pqxx::result page = tx_->exec("FETCH " + std::to_string(kCopyBatchRows) + " FROM copy_rows");
            for (const pqxx::row& r : page) {
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    const pqxx::field f = r[static_cast<pqxx::row::size_type>(i)];
                    if (f.is_null()) values[i].reset();
                    else if (f.type() == kBoolean) values[i].emplace(1, f.as<bool>() ? '1' : '0');
                    else values[i] = std::string(f.c_str(), f.size());
                }
                row(values);
            }
            if (page.size() < kCopyBatchRows) break;
        }
        tx_->exec("CLOSE copy_rows");
    }

    void insert(const std::string& table, const std::vector<std::string>& columns, const std::vector<Row>& rows) override {
        // An empty batch would make a statement with no VALUES, so nothing is sent; copy_database
        // may pass an empty last batch.
        if (rows.empty()) return;
        const auto quote = [this](const std::string& n) { return tx_->quote_name(n); };
        // Truth values come as 1 and 0, which PostgreSQL's boolean input reads.
        std::string sql = "INSERT INTO " + quote(table) + " (" + joined(columns, quote) + ") " +
                          (has_identity(table) ? "OVERRIDING SYSTEM VALUE " : "") + "VALUES ";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            sql += r == 0 ? "(" : ", (";
            for (std::size_t i = 0; i < rows[r].size(); ++i) {
                if (i > 0) sql += ", ";
                // Each value is quoted as a literal, and every row of the batch goes into one
                // statement.
                if (rows[r][i]) sql += tx_->quote(*rows[r][i]);
                else sql += "NULL";
            }
            sql += ")";
        }
        tx_->exec(sql);
    }

    void after_insert(const std::string& table) override {
        // Identities go on from the largest id copied, so new rows never take a copied one.
        for (const pqxx::row& r : tx_->exec_params("SELECT attname FROM pg_attribute WHERE attrelid = $1::regclass "
                                                   "AND attidentity <> ''",
                                                   table)) {
            const std::string column = r[0].c_str();
            // setval with false makes the next value exactly MAX + 1, so ids up to 500 give 501
            // next, and an empty table gives 1.
            tx_->exec("SELECT setval(pg_get_serial_sequence(" + tx_->quote(table) + ", " + tx_->quote(column) +
                      "), COALESCE((SELECT MAX(" + tx_->quote_name(column) + ") FROM " + tx_->quote_name(table) +
                      "), 0) + 1, false)");
        }
    }

    std::int64_t count(const std::string& table) override {
        return tx_->exec("SELECT COUNT(*) FROM " + tx_->quote_name(table))[0][0].as<std::int64_t>();
    }

    void commit() override { tx_->commit(); }

private:
    static constexpr pqxx::oid kBoolean = 16;  // PostgreSQL's type oid of boolean

    static std::unique_ptr<pqxx::connection> connect(const std::string& url) {
        try {
            return std::make_unique<pqxx::connection>(url);
        } catch (const pqxx::broken_connection& e) {
            std::string text = e.what();
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            throw std::runtime_error("cannot connect to the database " + url_without_password(url) + ": " + text);
        }
    }

    bool has_identity(const std::string& table) {
        return !tx_->exec_params("SELECT 1 FROM pg_attribute WHERE attrelid = $1::regclass AND attidentity <> ''", table)
                    .empty();
    }

    std::unique_ptr<pqxx::connection> connection_;
    std::unique_ptr<pqxx::transaction_base> tx_;
};

std::unique_ptr<Tables> tables_of(const DatabaseUrl& url, bool write) {
    // Any engine other than sqlite is taken as PostgreSQL.
    if (url.engine == DatabaseEngine::sqlite) return std::make_unique<SqliteTables>(url.sqlite_path, write);
    return std::make_unique<PostgresTables>(url.postgresql_url, write);
}

}  // namespace

std::string shown_database(const DatabaseUrl& url) {
    // Used both in messages and to tell whether two URLs name the same database, so PostgreSQL
    // URLs that differ only in their password count as the same.
    return url.engine == DatabaseEngine::sqlite ? url.sqlite_path.string() : url_without_password(url.postgresql_url);
}

CopyReport copy_database(const DatabaseUrl& from, const DatabaseUrl& to, std::ostream& out) {
    // The same engine and the same shown name mean a copy onto itself, which is refused.
    if (from.engine == to.engine && shown_database(from) == shown_database(to))
        throw std::invalid_argument("copy needs two databases; both are " + shown_database(from));
    // Both at the newest schema: the source as any command opens it, the destination made.
    open_store(from, false);
    open_store(to, true);

    CopyReport report;
    {
        const auto reader = tables_of(from, false);
        const auto writer = tables_of(to, true);
        // The destination's list drives the copy: its order puts each table after the tables it
        // refers to, and the columns come from it too.
        const std::vector<std::string> names = writer->tables();
        for (const std::string& table : names)
            if (table != "health" && writer->count(table) > 0)
                throw std::invalid_argument("the database " + shown_database(to) + " already holds data (" + table +
                                            "); copy into a new, empty database");
        // A source table missing from the destination would not be copied at all, so it stops the
        // copy.
        for (const std::string& table : reader->tables())
            if (std::find(names.begin(), names.end(), table) == names.end())
                throw std::runtime_error("the table " + table + " of " + shown_database(from) + " is not in " +
                                         shown_database(to));
        for (const std::string& table : names) {
            const std::vector<std::string> columns = writer->columns(table);
            std::vector<Row> batch;
            std::int64_t rows = 0;
            // Rows are copied into batch, since each_row reuses its Row, and flushed every
            // kCopyBatchRows rows; with 1000 to a batch, 2500 rows go in as 1000, 1000 and a final
            // 500.
            reader->each_row(table, columns, [&](const Row& r) {
                batch.push_back(r);
                ++rows;
                if (batch.size() >= kCopyBatchRows) {
                    writer->insert(table, columns, batch);
                    batch.clear();
                }
            });
            // The remainder, which may be empty, goes in last; after_insert then moves identities
            // past the copied ids.
            writer->insert(table, columns, batch);
            writer->after_insert(table);
            out << "  " << table << ": " << rows << " rows\n";
            ++report.tables;
            report.rows += rows;
        }
        // The writer commits first; if that throws, both destructors roll back.
        writer->commit();
        reader->commit();
    }

    // Every table holds as many rows on both sides, read afresh.
    const auto a = tables_of(from, false);
    const auto b = tables_of(to, false);
    for (const std::string& table : b->tables())
        if (a->count(table) != b->count(table))
            throw std::runtime_error("the copy in " + shown_database(to) + " differs from " + shown_database(from) +
                                     ": the rows of " + table);
    return report;
}

}  // namespace pelorin::server
