/*
 * Turns the store's engine-neutral SQL into one dialect's text and names each text for preparing.
 * translate_sql rewrites ? placeholders and {PIECE} markers found outside single quotes, and
 * sql_text_name hashes the final text into a name. SqlTexts caches translated texts by their
 * source, so each one is translated and named once per process.
 */
#include "server/store/sql_texts.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace pelorin::server {
namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// A FOR UPDATE piece, with anything after it such as SKIP LOCKED, is copied as written only when
// the dialect has row locks, and is dropped otherwise.
void add_piece(std::string& out, std::string_view piece, const SqlDialect& dialect) {
    if (piece == "GREATEST") {
        out += dialect.greatest;
    } else if (piece == "NOW_MS") {
        out += dialect.now_ms;
    } else if (piece == "CROSS JOIN") {
        out += dialect.ordered_join;
    } else if (piece.substr(0, 10) == "FOR UPDATE") {
        if (dialect.row_locks) out += piece;
    } else {
        throw std::logic_error("unknown SQL piece {" + std::string(piece) + "}");
    }
}

}  // namespace

std::string translate_sql(std::string_view sql, const SqlDialect& dialect, std::string_view suffix) {
    std::string out;
    out.reserve(sql.size() + suffix.size() + 8);
    int next = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char ch = sql[i];
        // A quote toggles quoted, so ? and { inside a string literal stay as they are. A doubled
        // quote toggles twice and ends where it began.
        if (ch == '\'') quoted = !quoted;
        if (quoted || (ch != '?' && ch != '{')) {
            out += ch;
            continue;
        }
        if (ch == '{') {
            const std::size_t end = sql.find('}', i);
            if (end == std::string_view::npos) throw std::logic_error("an SQL piece left open: " + std::string(sql));
            add_piece(out, sql.substr(i + 1, end - i - 1), dialect);
            i = end;
            continue;
        }
        if (!dialect.numbered_values) {
            out += ch;
            continue;
        }
        // ?3 becomes $3 as written, while a bare ? takes the next count: "a = ? AND b = ?" becomes
        // "a = $1 AND b = $2". An explicit number does not advance the count.
        std::size_t digits = i + 1;
        while (digits < sql.size() && is_digit(sql[digits])) ++digits;
        out += '$';
        if (digits > i + 1) {
            out.append(sql.substr(i + 1, digits - i - 1));
            i = digits - 1;
        } else {
            out += std::to_string(++next);
        }
    }
    out += suffix;
    return out;
}

std::string sql_text_name(std::string_view text) {
    // FNV-1a: the store's texts are fixed, so a name stands for one text. Two texts under one
    // name would make libpqxx refuse the second ("inconsistent redefinition"), never run the
    // wrong one.
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3;
    }
    char name[24];
    std::snprintf(name, sizeof name, "p%016llx", static_cast<unsigned long long>(hash));
    return name;
}

SqlText named_sql(std::string sql) {
    std::string name = sql_text_name(sql);
    return SqlText{std::move(sql), std::move(name)};
}

// The text is first looked up under a shared lock. On a miss it is translated outside any lock,
// and try_emplace keeps the first entry when another thread added the same text meanwhile.
const SqlText& SqlTexts::operator()(std::string_view sql) {
    {
        std::shared_lock lock(mutex_);
        if (const auto found = texts_.find(sql); found != texts_.end()) return found->second;
    }
    SqlText text = named_sql(translate_sql(sql, dialect_, suffix_));
    std::unique_lock lock(mutex_);
    return texts_.try_emplace(std::string(sql), std::move(text)).first->second;
}

}  // namespace pelorin::server
