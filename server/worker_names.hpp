#pragma once
// The names volunteers choose for themselves and their teams: what the server accepts, so the
// page, the operator's terminal and every leaderboard show the same short, plain text.
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::server {

// Why `text` is no acceptable name (`what` is "nickname" or "team", for the message), or
// nothing when it is one: valid UTF-8 of 1 to kMaxNameCharacters characters, in Unicode
// normalisation form C, without control or bidirectional formatting characters and without
// blanks at either end.
std::optional<std::string> name_fault(std::string_view text, const char* what);

}  // namespace pelorin::server
