// A statement's text as each engine runs it: values' places, the pieces that differ, quoted
// text left alone, a malformed text refused rather than sent, and the name a translation is kept
// with.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "server/store/postgres_transaction.hpp"
#include "server/store/sql_texts.hpp"
#include "server/store/sqlite_transaction.hpp"

namespace pelorin::server::test {
namespace {

TEST(SqlTexts, EachEngineGetsItsOwnText) {
    struct Case {
        const char* sql;
        const char* sqlite;
        const char* postgres;
    };
    const Case cases[] = {
        {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = ? AND c = ?",
         "SELECT a FROM t WHERE b = $1 AND c = $2"},
        {"SELECT ?1 = 0 OR id = ?1 AND w = ?12", "SELECT ?1 = 0 OR id = ?1 AND w = ?12",
         "SELECT $1 = 0 OR id = $1 AND w = $12"},
        {"SELECT '?{x}' || ?", "SELECT '?{x}' || ?", "SELECT '?{x}' || $1"},
        {"UPDATE w SET f = {GREATEST}(f, ?)", "UPDATE w SET f = MAX(f, ?)", "UPDATE w SET f = GREATEST(f, $1)"},
        {"SELECT id FROM u LIMIT 1 {FOR UPDATE OF u SKIP LOCKED}", "SELECT id FROM u LIMIT 1 ",
         "SELECT id FROM u LIMIT 1 FOR UPDATE OF u SKIP LOCKED"},
        {"SELECT {NOW_MS}", "SELECT CAST(ROUND((julianday('now') - 2440587.5) * 86400000.0) AS INTEGER)",
         "SELECT (extract(epoch FROM now()) * 1000)::bigint"},
        {"FROM l {CROSS JOIN} u ON u.id = l.unit_id", "FROM l CROSS JOIN u ON u.id = l.unit_id",
         "FROM l JOIN u ON u.id = l.unit_id"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(translate_sql(c.sql, sqlite_dialect()), c.sqlite);
        EXPECT_EQ(translate_sql(c.sql, postgres_dialect()), c.postgres);
    }
    EXPECT_EQ(translate_sql("INSERT INTO t (a) VALUES (?)", postgres_dialect(), " RETURNING id"),
              "INSERT INTO t (a) VALUES ($1) RETURNING id");
}

TEST(SqlTexts, MalformedPiecesAreRefusedAndTranslationsKept) {
    for (const char* sql : {"SELECT {LEAST}(a, b)", "SELECT a {FOR UPDATE", "SELECT {}"}) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(translate_sql(sql, postgres_dialect()), std::logic_error);
        EXPECT_THROW(translate_sql(sql, sqlite_dialect()), std::logic_error);
    }
    SqlTexts texts(postgres_dialect());
    const SqlText& first = texts("SELECT ?");
    EXPECT_EQ(first.sql, "SELECT $1");
    EXPECT_EQ(&texts(std::string("SELECT ?")), &first);
    // The kept name is the one the fixed texts are prepared under, so a text shared by both
    // paths is one statement; the same text with RETURNING is another, or the connection would
    // refuse it as a redefinition.
    EXPECT_EQ(first.name, sql_text_name("SELECT $1"));
    SqlTexts returning_id(postgres_dialect(), " RETURNING id");
    EXPECT_EQ(returning_id("SELECT ?").name, sql_text_name("SELECT $1 RETURNING id"));
    EXPECT_NE(returning_id("SELECT ?").name, first.name);
}

}  // namespace
}  // namespace pelorin::server::test
