#pragma once
// The "Name and team…" dialog: a small window over the main one with the volunteer's nickname
// and team, checked as `run --nickname` checks them. OK keeps them (a name that is no name is
// said under the fields and the dialog stays); Cancel or closing leaves them as they were.
// While it is open the main window takes no input.
#include <windows.h>

#include <functional>

#include "state/volunteer_names.hpp"

namespace pelorin {

inline constexpr const wchar_t* kNamesDialogClassName = L"PelorinNamesDialog";
inline constexpr int kNamesNicknameId = 1101;
inline constexpr int kNamesTeamId = 1102;
inline constexpr int kNamesProblemId = 1103;

// Opens the dialog owned by `owner` with `current` in its fields; `chosen` is called with the
// names when OK takes them. Returns the dialog's window, or nullptr when it cannot be made.
HWND open_names_dialog(HWND owner, HINSTANCE instance, HFONT font, const VolunteerNames& current,
                       std::function<void(const VolunteerNames&)> chosen);

}  // namespace pelorin
