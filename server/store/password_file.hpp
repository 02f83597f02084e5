#pragma once
// A PostgreSQL password kept in a file rather than on the command line or in a settings file
// others may read (--database-password-file).
#include <filesystem>
#include <string>

namespace pelorin::server {

// The URL with the password read from `file` (its first line, blanks around it dropped) as
// its password parameter. The file must be readable by its owner alone (mode 0600 or 0400).
// Throws std::invalid_argument naming the file when it cannot be read, is empty or is open
// to others.
std::string with_password_from_file(const std::string& postgresql_url, const std::filesystem::path& file);

}  // namespace pelorin::server
