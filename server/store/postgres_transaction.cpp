/*
 * Puts the engine-neutral SqlTransaction on libpqxx. SqlValue variants become query parameters
 * through the string_traits specialization. Each statement text is translated to PostgreSQL's
 * dialect once and cached with its prepared name in one of two shared SqlTexts. Result rows are
 * wrapped in PostgresRow for the row handlers. Every query goes through run(), which sends the
 * text prepared or one-off depending on the Texts mode.
 */
#include "server/store/postgres_transaction.hpp"

#include "server/store/postgres_statements.hpp"
#include "server/store/postgres_store_rows.hpp"
#include "server/store/sql_texts.hpp"

namespace pqxx {

// A value sent as libpqxx sends the same C++ value given directly: the same text for the server
// to type by its place.
template <>
struct string_traits<pelorin::server::SqlValue> {
    // A variant holding nullptr is reported as null, so it goes as SQL NULL and not as to_string's
    // empty text.
    static bool is_null(const pelorin::server::SqlValue& v) { return std::holds_alternative<std::nullptr_t>(v); }
    static std::string to_string(const pelorin::server::SqlValue& v) {
        return std::visit(
            [](const auto& value) -> std::string {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) return std::string();
                else if constexpr (std::is_same_v<T, std::string_view>) return std::string(value);
                else return pqxx::to_string(value);
            },
            v);
    }
};

}  // namespace pqxx

namespace pelorin::server {
namespace {

// Holds a reference to the row, so it is valid only during the handler call that receives it.
class PostgresRow final : public SqlRow {
public:
    explicit PostgresRow(const pqxx::row& r) : r_(r) {}
    std::int64_t int64(int column) const override { return postgres_rows::int64(r_[column]); }
    double real(int column) const override { return postgres_rows::real(r_[column]); }
    bool boolean(int column) const override { return postgres_rows::boolean(r_[column]); }
    std::string text(int column) const override { return postgres_rows::text(r_[column]); }
    bool is_null(int column) const override { return r_[column].is_null(); }

private:
    const pqxx::row& r_;
};

// What an INSERT that hands back its row's id ends with.
constexpr std::string_view kReturningId = " RETURNING id";

// Function-local statics are built once, on first use, and shared by every connection and thread.
// SqlTexts guards its own map.
SqlTexts& texts() {
    static SqlTexts kept(postgres_dialect());
    return kept;
}

// Kept apart from texts(): the same SQL with and without RETURNING id translates to two texts, and
// so to two names.
SqlTexts& returning_id_texts() {
    static SqlTexts kept(postgres_dialect(), std::string(kReturningId));
    return kept;
}

}  // namespace

const SqlDialect& postgres_dialect() {
    static const SqlDialect dialect{
        .numbered_values = true,
        .row_locks = true,
        .greatest = "GREATEST",
        .now_ms = "(extract(epoch FROM now()) * 1000)::bigint",
        .ordered_join = "JOIN",
        .advisory_lock = "SELECT pg_advisory_xact_lock(?)",
    };
    return dialect;
}

std::int64_t PostgresSql::now_ms() { return postgres_rows::now_ms(tx_); }

// one_off translates on every call and sends the text with exec_params, leaving nothing prepared
// on the connection. prepared looks the text up in the cache and runs it by its name.
pqxx::result PostgresSql::run(std::string_view sql, const SqlValues& values, bool returning_id) {
    const auto params = pqxx::prepare::make_dynamic_params(values);
    if (texts_ == Texts::one_off)
        return tx_.exec_params(translate_sql(sql, postgres_dialect(), returning_id ? kReturningId : std::string_view()), params);
    // The name kept with the text: worked out once, not on every call.
    return postgres_rows::exec(tx_, returning_id ? returning_id_texts()(sql) : texts()(sql), params);
}

void PostgresSql::each(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) {
    for (const pqxx::row& r : run(sql, values)) row(PostgresRow(r));
}

// Only row 0 reaches the handler, and any later rows are ignored. An empty result returns false
// without calling the handler.
bool PostgresSql::first(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) {
    const pqxx::result r = run(sql, values);
    if (r.empty()) return false;
    row(PostgresRow(r[0]));
    return true;
}

std::int64_t PostgresSql::exec(std::string_view sql, const SqlValues& values) {
    return static_cast<std::int64_t>(run(sql, values).affected_rows());
}

// r.at(0) throws when the INSERT handed back no row, and a null id reads as 0.
std::int64_t PostgresSql::insert_id(std::string_view sql, const SqlValues& values) {
    const pqxx::result r = run(sql, values, true);
    return postgres_rows::int64(r.at(0)[0]);
}

}  // namespace pelorin::server
