#include "server/worker_names.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

#include "server/limits.hpp"

namespace pelorin::server {

std::optional<std::string> name_fault(std::string_view text, const char* what) {
    const std::string name(what);
    if (text.empty()) return name + " is empty";
    std::size_t characters = 0;
    UChar32 first = 0, last = 0;
    for (std::int32_t at = 0, size = static_cast<std::int32_t>(text.size()); at < size;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, size, c);
        if (c < 0) return name + " is not valid UTF-8";
        // Controls move the cursor or end lines in a terminal; bidirectional controls reorder
        // what follows them, so a name could make another's text read backwards.
        if (u_charType(c) == U_CONTROL_CHAR) return name + " holds a control character";
        if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) return name + " holds a bidirectional control character";
        if (characters == 0) first = c;
        last = c;
        ++characters;
    }
    if (characters > kMaxNameCharacters)
        return name + " is longer than " + std::to_string(kMaxNameCharacters) + " characters";
    if (u_isUWhiteSpace(first) || u_isUWhiteSpace(last)) return name + " begins or ends with a blank";
    // One spelling per name: a decomposed "é" would otherwise be a second volunteer of the same
    // name on the leaderboard.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is unavailable");
    const bool normalised = nfc->isNormalized(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))), status);
    if (U_FAILURE(status) || !normalised) return name + " is not in Unicode normalisation form C (NFC)";
    return std::nullopt;
}

}  // namespace pelorin::server
