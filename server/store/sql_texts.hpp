#pragma once
// A statement's text as one engine runs it (sql_transaction.hpp says how texts are written),
// translated once and kept with the name it is prepared under: statements are prepared per
// connection by their text, so each text must come out the same every time, and its name is
// worked out once rather than on every call.
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "server/store/sql_transaction.hpp"

namespace pelorin::server {

// `sql` in the dialect: values numbered when it numbers them, brace pieces filled in, `suffix`
// added at the end. A brace piece it does not know, or one left open, is a fault of the program
// (std::logic_error). Text in single quotes is left as it is.
std::string translate_sql(std::string_view sql, const SqlDialect& dialect, std::string_view suffix = {});

// A short name drawn from a text (a hash of it), the same for the same text: PostgreSQL prepares
// a statement under it, so whichever connection runs a text finds it by that name.
std::string sql_text_name(std::string_view text);

// A translation and its name.
struct SqlText {
    std::string sql;
    std::string name;  // sql_text_name(sql)
};

// A text as written, with its name: for the fixed texts an engine sends as they are.
SqlText named_sql(std::string sql);

// Translations kept for the life of the program, shared by every connection of an engine.
class SqlTexts {
public:
    explicit SqlTexts(const SqlDialect& dialect, std::string suffix = {})
        : dialect_(dialect), suffix_(std::move(suffix)) {}
    // The translation of `sql`; the reference stays valid as long as this object.
    const SqlText& operator()(std::string_view sql);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    const SqlDialect& dialect_;
    const std::string suffix_;
    std::shared_mutex mutex_;
    std::unordered_map<std::string, SqlText, Hash, std::equal_to<>> texts_;  // node-based: values never move
};

}  // namespace pelorin::server
