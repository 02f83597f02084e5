#pragma once
// A statement's text as one engine runs it (sql_transaction.hpp says how texts are written),
// translated once and kept: statements are prepared per connection by their text, so each text
// must come out the same every time.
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

// Translations kept for the life of the program, shared by every connection of an engine.
class SqlTexts {
public:
    explicit SqlTexts(const SqlDialect& dialect, std::string suffix = {})
        : dialect_(dialect), suffix_(std::move(suffix)) {}
    // The translation of `sql`; the reference stays valid as long as this object.
    const std::string& operator()(std::string_view sql);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    const SqlDialect& dialect_;
    const std::string suffix_;
    std::shared_mutex mutex_;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;  // node-based: values never move
};

}  // namespace pelorin::server
