/*
 * Shows the nickname-and-team window over its owner and reports accepted names through a callback.
 * open_names_dialog registers the class once, builds the controls and disables the owner; the
 * heap-allocated DialogState goes in through CreateWindowExW's create parameter. dialog_procedure
 * stores that pointer at WM_NCCREATE and deletes it at WM_NCDESTROY, so the state lives exactly as
 * long as the window. OK checks each non-empty field with name_problem and either shows the
 * problem and stays open, or closes and then calls the callback. Cancel and WM_CLOSE re-enable the
 * owner and destroy the window without calling it.
 */
#include "app/names_dialog_win32.hpp"

#include <memory>
#include <stdexcept>
#include <utility>
#include <string>

#include "client/windows_text.hpp"

namespace pelorin {
namespace {

// Per-dialog state reached through GWLP_USERDATA: the owner to re-enable on close, and the
// callback for accepted names.
struct DialogState {
    HWND owner;
    std::function<void(const VolunteerNames&)> chosen;
};

// The buffer is the reported length plus one for the terminator, then trimmed to the count
// actually copied, so no trailing nulls remain; "Ann" gives length 3, a buffer of 4, a copy of 3,
// and "Ann".
std::wstring text_of(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

void close_dialog(HWND dialog, DialogState& state) {
    // The owner takes input again before the dialog goes, so the focus returns to it.
    EnableWindow(state.owner, TRUE);
    DestroyWindow(dialog);
}

void on_ok(HWND dialog, DialogState& state) {
    const VolunteerNames names{utf16_to_utf8(text_of(GetDlgItem(dialog, kNamesNicknameId))),
                               utf16_to_utf8(text_of(GetDlgItem(dialog, kNamesTeamId)))};
    // Empty fields skip the check, so an empty nickname or team is accepted. The first field with
    // a problem writes its message into the problem label and returns, leaving the dialog open and
    // the callback uncalled.
    for (const auto& [text, what] : {std::pair{&names.nickname, "nickname"}, std::pair{&names.team, "team"}}) {
        if (text->empty()) continue;
        if (const std::string problem = name_problem(*text, what); !problem.empty()) {
            SetWindowTextW(GetDlgItem(dialog, kNamesProblemId), utf8_to_utf16("The " + problem + ".").c_str());
            return;
        }
    }
    // The callback is copied first because close_dialog's DestroyWindow runs WM_NCDESTROY, which
    // deletes the state and the callback inside it.
    auto chosen = state.chosen;
    close_dialog(dialog, state);
    chosen(names);
}

LRESULT CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that arrive before WM_NCCREATE find no state and take the default path at the null
    // check below.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (!state) return DefWindowProcW(dialog, message, wparam, lparam);
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) on_ok(dialog, *state);
            else if (LOWORD(wparam) == IDCANCEL) close_dialog(dialog, *state);
            return 0;
        case WM_CLOSE:
            close_dialog(dialog, *state);
            return 0;
        // This is the window's last message: the state is freed here and the slot cleared so that
        // nothing reads the freed pointer afterwards.
        case WM_NCDESTROY:
            delete state;
            SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
            return DefWindowProcW(dialog, message, wparam, lparam);
        default:
            return DefWindowProcW(dialog, message, wparam, lparam);
    }
}

void register_dialog_class(HINSTANCE instance) {
    // The static initializer runs once per process; a failed registration is remembered, so every
    // later call throws as well.
    static const bool registered = [&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = dialog_procedure;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kNamesDialogClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) throw std::runtime_error("Could not register the names dialog's class");
}

}  // namespace

HWND open_names_dialog(HWND owner, HINSTANCE instance, HFONT font, const VolunteerNames& current,
                       std::function<void(const VolunteerNames&)> chosen) {
    register_dialog_class(instance);
    // Until the window exists the unique_ptr owns the state, so a failed CreateWindowExW frees it
    // on return.
    auto state = std::make_unique<DialogState>(DialogState{owner, std::move(chosen)});
    RECT at{};
    GetWindowRect(owner, &at);
    // Placed 60 pixels right of and below the owner's top-left corner.
    HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME, kNamesDialogClassName, L"Name and team",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU, at.left + 60, at.top + 60, 440, 280, owner,
                                  nullptr, instance, state.get());
    if (!dialog) return nullptr;
    state.release();  // the dialog's now: freed with it (WM_NCDESTROY)
    const auto control = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
        HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dialog,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    };
    control(L"STATIC", L"Your name on the campaign's page (empty: Anonymous)", 0, 16, 12, 400, 22, 0);
    HWND nickname = control(L"EDIT", utf8_to_utf16(current.nickname).c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                            16, 36, 400, 26, kNamesNicknameId);
    control(L"STATIC", L"Team (empty: none)", 0, 16, 72, 400, 22, 0);
    control(L"EDIT", utf8_to_utf16(current.team).c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 16, 96, 400, 26,
            kNamesTeamId);
    control(L"STATIC", L"Sent to the coordinator when the worker next starts.", 0, 16, 130, 400, 22, 0);
    control(L"STATIC", L"", 0, 16, 154, 400, 40, kNamesProblemId);
    control(L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 196, 202, 104, 32, IDOK);
    control(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 312, 202, 104, 32, IDCANCEL);
    // The owner is disabled only after every control exists; close_dialog re-enables it, which
    // keeps the dialog modal without a nested message loop.
    EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetFocus(nickname);
    return dialog;
}

}  // namespace pelorin
