#include "server/store/database_url.hpp"

#include <cstdlib>
#include <stdexcept>

namespace pelorin::server {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
// libpq takes both schemes.
constexpr std::string_view kPostgresPrefixes[] = {"postgresql://", "postgres://"};
constexpr const char* kDatabaseFile = "coordinator.db";

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

DatabaseUrl parse_database_url(const std::string& text) {
    DatabaseUrl url;
    if (starts_with(text, kSqlitePrefix) && text.size() > kSqlitePrefix.size()) {
        url.engine = DatabaseEngine::sqlite;
        url.sqlite_path = text.substr(kSqlitePrefix.size());
        return url;
    }
    for (std::string_view prefix : kPostgresPrefixes) {
        if (starts_with(text, prefix)) {
            url.engine = DatabaseEngine::postgresql;
            url.postgresql_url = text;
            return url;
        }
    }
    throw std::invalid_argument("unknown database URL " + url_without_password(text) +
                                "; use sqlite:PATH or postgresql://[USER@]HOST[:PORT]/DATABASE");
}

DatabaseUrl default_database_url(const std::string& state_dir) {
    std::filesystem::path folder = state_dir;
    if (folder.empty()) {
        // systemd lists the unit's state folders separated by colons; the first is ours.
        if (const char* dirs = std::getenv("STATE_DIRECTORY"); dirs != nullptr && *dirs != '\0') {
            const std::string all = dirs;
            folder = all.substr(0, all.find(':'));
        }
    }
    if (folder.empty()) folder = ".";
    DatabaseUrl url;
    url.sqlite_path = folder / kDatabaseFile;
    return url;
}

std::string url_without_password(const std::string& text) {
    std::string out = text;
    // scheme://user:password@host...: the authority ends at the first '/', '?' or '#'.
    if (const auto scheme = out.find("://"); scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto authority_end = out.find_first_of("/?#", start);
        const auto at = out.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
        if (at != std::string::npos && at >= start) {
            const auto colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // ...?password=...&... (and key=value connection texts).
    for (std::size_t at = out.find("password="); at != std::string::npos; at = out.find("password=", at + 1)) {
        const auto value = at + 9;
        const auto end = out.find_first_of("& ", value);
        out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
    }
    return out;
}

std::string no_database_text(const std::string& shown) {
    return "no campaign database at " + shown + "; `pelorin-coordinator init` or `campaign add` creates one";
}

}  // namespace pelorin::server
