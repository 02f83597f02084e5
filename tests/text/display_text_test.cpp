// Texts from outside on their way to a screen: every control that could act on a terminal
// replaced, the worker's own texts unchanged.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/display_text.hpp"

namespace pelorin {
namespace {

TEST(DisplayText, ControlCharactersFromOutsideAreReplaced) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"STOPPED\r\n\r\nCoordinator error 500: x", "STOPPED\r\n\r\nCoordinator error 500: x"},  // kept
        {"WORKING \xC2\xB7 scalar \xE2\x82\xAC \xF0\x9F\x98\x80", "WORKING \xC2\xB7 scalar \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\x1b[2Jb", "a" + r + "[2Jb"},            // clear screen
        {"\x1b]0;title\x07", r + "]0;title" + r},  // window title
        {"lone\rCR and\nLF\tTAB\x7f", "lone" + r + "CR and" + r + "LF" + r + "TAB" + r},
        {"c1 \xC2\x9B""31m", "c1 " + r + "31m"},     // CSI as a C1 control
        {"raw \x9B""31m", "raw " + r + "31m"},        // CSI as a lone byte
        {"cut \xE2\x82", "cut " + r + r},            // truncated sequence
        {"over \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "over " + r + r + " " + r + r + r + " " + r + r + r + r},
        {std::string("nul\0x", 5), "nul" + r + "x"},
        // Bidirectional controls: U+202E, U+2066, U+2069, U+200F, U+061C; their neighbours kept.
        {"a\xE2\x80\xAE" "exe.txt", "a" + r + "exe.txt"},
        {"\xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8F \xD8\x9C", r + "x" + r + " " + r + " " + r},
        {"\xE2\x80\xAD\xE2\x80\xAA\xE2\x80\x8E", r + r + r},
        {"\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xD8\x9B", "\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xD8\x9B"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(printable_text(in), out) << in;
        // On one line, CR LF goes too; nothing else differs.
        std::string line = out;
        for (std::size_t at; (at = line.find("\r\n")) != std::string::npos;) line.replace(at, 2, r + r);
        EXPECT_EQ(printable_line(in), line) << in;
    }
}

}  // namespace
}  // namespace pelorin
