#pragma once
// The names a volunteer chooses: a nickname for the campaign's page and a team to count with.
// The worker writes its files and requests without escaping, so a name holds nothing that
// would need it.
#include <string>
#include <string_view>

namespace pelorin {

struct VolunteerNames {
    std::string nickname;  // empty: none chosen (the coordinator shows "Anonymous")
    std::string team;      // empty: no team
    bool operator==(const VolunteerNames&) const = default;
};

// The nickname of a worker whose volunteer chose none, as registration has always sent it.
inline constexpr const char* kAnonymousNickname = "Anonymous";
// The longest name, in characters; the coordinator takes no longer one.
inline constexpr std::size_t kMaxVolunteerNameCharacters = 32;

// Why `text` cannot be a name (`what` names it: "nickname" or "team"), or empty when it can:
// well-formed UTF-8 of 1 to 32 characters, no control or bidirectional control character, no
// blank at either end, and no " or \. The coordinator also asks for Unicode's composed form
// (NFC), which only it checks.
std::string name_problem(std::string_view text, const char* what);

}  // namespace pelorin
