/*
 * Checks a chosen name without a Unicode library. next_code_point decodes one well-formed UTF-8
 * sequence at a time and the predicates classify it. name_problem returns the first rule broken,
 * or empty text.
 */
#include "state/volunteer_names.hpp"

#include <cstdint>

namespace pelorin {
namespace {

// The code point of the well-formed UTF-8 sequence at text[i] and its length, or length 0.
std::size_t next_code_point(std::string_view text, std::size_t i, std::uint32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 would only spell overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) n = 2, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, code = lead & 0x0Fu;
        // E0 needs A0 or more next, to refuse overlong forms; ED stops at 9F, to refuse the
        // surrogates D800 to DFFF.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, code = lead & 0x07u;
        // F0 needs 90 or more, against overlong forms; F4 stops at 8F, so nothing exceeds
        // U+10FFFF.
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > text.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
        // Each continuation adds six bits: C3 AB gives 0x03, then 0x03 << 6 | 0x2B = 0xEB.
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    return n;
}

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Unicode's White_Space characters.
bool is_blank(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string name_problem(std::string_view text, const char* what) {
    const std::string name(what);
    if (text.empty()) return name + " is empty";
    std::size_t characters = 0;
    std::uint32_t first = 0, last = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = 0;
        const std::size_t n = next_code_point(text, i, c);
        if (n == 0) return name + " is not valid UTF-8";
        if (is_control(c)) return name + " holds a control character";
        if (is_bidi_control(c)) return name + " holds a bidirectional control character";
        // Names go into files and requests unescaped, so the two characters JSON would escape are
        // refused.
        if (c == '"' || c == '\\') return name + " holds \" or \\";
        if (characters++ == 0) first = c;
        last = c;
        i += n;
    }
    // The length is judged after the scan, so a bad byte in an overlong name is reported rather
    // than its length.
    if (characters > kMaxVolunteerNameCharacters)
        return name + " is longer than " + std::to_string(kMaxVolunteerNameCharacters) + " characters";
    if (is_blank(first) || is_blank(last)) return name + " begins or ends with a blank";
    return {};
}

}  // namespace pelorin
