/*
 * Converts text between UTF-8 and UTF-16 with the system's code page converters, and builds
 * readable texts for Windows error codes. windows_error_text asks table_text for the system's
 * message. For WinHTTP codes it then tries the loaded winhttp.dll's own table, then the names
 * compiled from winhttp.h. It trims trailing line breaks and blanks and wraps the result with the
 * number. table_text owns the buffer FormatMessageW allocates and frees it on every path,
 * including a failed conversion.
 */
#include <windows.h>
#include <winhttp.h>

#include <climits>
#include <stdexcept>

#include "client/windows_text.hpp"

namespace pelorin {
namespace {

// The names of WinHTTP's codes, for a WinHTTP without a message table of its own (Wine's).
struct CodeName {
    DWORD code;
    const char* name;
};
// Pairs each constant's value with its own spelling, so a name can never disagree with the code it
// labels.
#define PELORIN_CODE(name) {name, #name}
constexpr CodeName kWinHttpCodeNames[] = {
    PELORIN_CODE(ERROR_WINHTTP_OUT_OF_HANDLES),
    PELORIN_CODE(ERROR_WINHTTP_TIMEOUT),
    PELORIN_CODE(ERROR_WINHTTP_INTERNAL_ERROR),
    PELORIN_CODE(ERROR_WINHTTP_INVALID_URL),
    PELORIN_CODE(ERROR_WINHTTP_UNRECOGNIZED_SCHEME),
    PELORIN_CODE(ERROR_WINHTTP_NAME_NOT_RESOLVED),
    PELORIN_CODE(ERROR_WINHTTP_INVALID_OPTION),
    PELORIN_CODE(ERROR_WINHTTP_OPTION_NOT_SETTABLE),
    PELORIN_CODE(ERROR_WINHTTP_SHUTDOWN),
    PELORIN_CODE(ERROR_WINHTTP_LOGIN_FAILURE),
    PELORIN_CODE(ERROR_WINHTTP_OPERATION_CANCELLED),
    PELORIN_CODE(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE),
    PELORIN_CODE(ERROR_WINHTTP_INCORRECT_HANDLE_STATE),
    PELORIN_CODE(ERROR_WINHTTP_CANNOT_CONNECT),
    PELORIN_CODE(ERROR_WINHTTP_CONNECTION_ERROR),
    PELORIN_CODE(ERROR_WINHTTP_RESEND_REQUEST),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_CERT_CN_INVALID),
    PELORIN_CODE(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_INVALID_CA),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_CERT_REV_FAILED),
    PELORIN_CODE(ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN),
    PELORIN_CODE(ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND),
    PELORIN_CODE(ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND),
    PELORIN_CODE(ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN),
    PELORIN_CODE(ERROR_WINHTTP_HEADER_NOT_FOUND),
    PELORIN_CODE(ERROR_WINHTTP_INVALID_SERVER_RESPONSE),
    PELORIN_CODE(ERROR_WINHTTP_INVALID_HEADER),
    PELORIN_CODE(ERROR_WINHTTP_INVALID_QUERY_REQUEST),
    PELORIN_CODE(ERROR_WINHTTP_HEADER_ALREADY_EXISTS),
    PELORIN_CODE(ERROR_WINHTTP_REDIRECT_FAILED),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_CHANNEL_ERROR),
    PELORIN_CODE(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT),
    PELORIN_CODE(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_INVALID_CERT),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_CERT_REVOKED),
    PELORIN_CODE(ERROR_WINHTTP_NOT_INITIALIZED),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_FAILURE),
    PELORIN_CODE(ERROR_WINHTTP_UNHANDLED_SCRIPT_TYPE),
    PELORIN_CODE(ERROR_WINHTTP_SCRIPT_EXECUTION_ERROR),
    PELORIN_CODE(ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE),
    PELORIN_CODE(ERROR_WINHTTP_AUTODETECTION_FAILED),
    PELORIN_CODE(ERROR_WINHTTP_HEADER_COUNT_EXCEEDED),
    PELORIN_CODE(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW),
    PELORIN_CODE(ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW),
    PELORIN_CODE(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW),
    PELORIN_CODE(ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY),
    PELORIN_CODE(ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY),
    PELORIN_CODE(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED_PROXY),
    PELORIN_CODE(ERROR_WINHTTP_SECURE_FAILURE_PROXY),
    PELORIN_CODE(ERROR_WINHTTP_HTTP_PROTOCOL_MISMATCH),
};
#undef PELORIN_CODE

// The source flag, FROM_SYSTEM or FROM_HMODULE, is chosen per call in table_text.
constexpr DWORD kFormatFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;  // with the source flag
// Pins the combined value at compile time, so a changed definition in the headers stops the build.
static_assert((kFormatFlags | FORMAT_MESSAGE_FROM_SYSTEM) == 0x1300);

// The message of `code` in the system's table (module null) or in a module's; empty when
// that table has none.
std::string table_text(DWORD code, HMODULE module) {
    wchar_t* buffer = nullptr;
    const DWORD flags = kFormatFlags | (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD length =
        FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    // A length of 0 means that table has no message, and the text stays empty.
    if (length != 0 && buffer != nullptr) {
        try {
            text = utf16_to_utf8(std::wstring_view(buffer, length));
        } catch (...) {
            // The conversion can throw, so the system's buffer is freed here before the exception
            // leaves.
            LocalFree(buffer);
            throw;
        }
    }
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

bool is_winhttp_code(DWORD code) { return code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_BASE + 999; }

}  // namespace

std::wstring utf8_to_utf16(std::string_view text) {
    // Empty text returns before the call, since the converters reject a length of 0.
    if (text.empty()) return {};
    // The converters take int lengths; a longer text would not fit the cast.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    const int size = static_cast<int>(text.size());
    // The first call, with no output buffer, only measures the UTF-16 units needed; the second
    // converts into a string of exactly that size.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    // A failed measurement gives empty text.
    if (units <= 0) return {};
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), units);
    return out;
}

std::string utf16_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    const int size = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string windows_error_text(std::uint32_t code) {
    std::string text = table_text(code, nullptr);
    if (text.empty() && is_winhttp_code(code)) {
        // WinHTTP keeps its messages in its own module, which the transport has loaded.
        if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll")) text = table_text(code, winhttp);
        // Reached when winhttp.dll is not loaded or its table lacks the code too.
        if (text.empty()) {
            for (const CodeName& entry : kWinHttpCodeNames) {
                if (entry.code == code) text = entry.name;
            }
        }
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Also covers a message that was nothing but blanks and breaks.
    if (text.empty()) text = "unknown Windows error";
    return "Windows error " + std::to_string(code) + " (" + text + ")";
}

// GetLastError is the argument, so it is read before any other call runs.
std::string last_error_text() { return windows_error_text(GetLastError()); }

}  // namespace pelorin
