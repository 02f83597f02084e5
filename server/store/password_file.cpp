/*
 * Appends a password read from a file to a PostgreSQL URL as a percent-encoded parameter, after
 * checking that neither group nor others hold any permission on the file.
 */
#include "server/store/password_file.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace pelorin::server {
namespace {

// libpq's URIs take percent-encoded values.
std::string percent_encoded(const std::string& text) {
    // Letters, digits and - _ . ~ pass unchanged; every other byte becomes % and two upper-case
    // hex digits, so a space gives %20.
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string with_password_from_file(const std::string& postgresql_url, const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw std::invalid_argument("cannot read the password file " + file.string());
    // Any group or other permission bit refuses the file; a file of mode 0640 is reported as 0640.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw std::invalid_argument("the password file " + file.string() + " may be read by others (mode " + mode +
                                    "): chmod 600 " + file.string());
    }
    std::ifstream in(file);
    std::string password;
    if (!in || !std::getline(in, password)) throw std::invalid_argument("cannot read the password file " + file.string());
    const auto first = password.find_first_not_of(" \t\r");
    // Spaces, tabs and carriage returns are trimmed from both ends; a line of blanks alone becomes
    // empty and is refused.
    password = first == std::string::npos ? "" : password.substr(first, password.find_last_not_of(" \t\r") - first + 1);
    if (password.empty()) throw std::invalid_argument("the password file " + file.string() + " holds no password");
    // A URL that already has parameters gets &, otherwise ? starts them.
    const char separator = postgresql_url.find('?') == std::string::npos ? '?' : '&';
    return postgresql_url + separator + "password=" + percent_encoded(password);
}

}  // namespace pelorin::server
