/*
 * Reads the operator's page configuration file strictly and returns it as compact JSON text. The
 * bytes are first parsed by read_json_object, and then a fresh object is rebuilt member by member,
 * keeping the file's order, from values that each pass shown_text or the download checks. Any
 * member other than title, description or downloads is refused. Messages raised inside start with
 * "it" or "its" and are rethrown behind the file's name, so each reads as one sentence.
 */
#include "server/page_config.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/limits.hpp"
#include "server/request_body.hpp"

namespace pelorin::server {
namespace {

// A text shown on the page: within its length, without control characters (the page sets
// every text as text, so markup is harmless, but a control character is never meant).
std::string shown_text(const nlohmann::ordered_json& value, const std::string& what, std::size_t max_bytes) {
    // Checks the JSON type before reading the value, so a number or null is refused with its own
    // message.
    if (!value.is_string()) throw std::invalid_argument(what + " is not a text");
    const std::string text = value.get<std::string>();
    if (text.empty()) throw std::invalid_argument(what + " is empty");
    // The limit counts bytes, so a title of multi-byte characters holds fewer characters than
    // max_bytes.
    if (text.size() > max_bytes) throw std::invalid_argument(what + " is longer than " + std::to_string(max_bytes) + " bytes");
    // Bytes at or above 0x80 pass, so UTF-8 text is allowed. Only C0 controls other than newline,
    // and DEL (0x7F), are refused.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F) throw std::invalid_argument(what + " holds a control character");
    return text;
}

}  // namespace

std::string read_page_config(const std::filesystem::path& file) {
    const std::string named = "the page configuration " + file.string() + ": ";
    std::ifstream in(file, std::ios::binary);
    // Opened in binary mode, so the bytes reach the JSON reader unchanged.
    if (!in) throw std::invalid_argument(named + "cannot be read");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string error;
    // read_json_object reports its fault through `error` rather than by throwing.
    const auto doc = read_json_object(bytes.str(), error);
    if (!doc) throw std::invalid_argument(named + error);
    // Errors from inside the loop are caught once below and prefixed with the file's name.
    // Example: "the page configuration page.json: its title is empty".
    try {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [key, value] : doc->items()) {
            if (key == "title") {
                out["title"] = shown_text(value, "its title", kPageTitleBytes);
            } else if (key == "description") {
                out["description"] = shown_text(value, "its description", kPageDescriptionBytes);
            } else if (key == "downloads") {
                if (!value.is_array()) throw std::invalid_argument("its downloads are not a list");
                // The list is capped before its entries are checked, so an oversized list is
                // refused without walking it.
                if (value.size() > kPageMaxDownloads)
                    throw std::invalid_argument("it lists more than " + std::to_string(kPageMaxDownloads) + " downloads");
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (std::size_t i = 0; i < value.size(); ++i) {
                    const auto& link = value[i];
                    const std::string which = "its download " + std::to_string(i + 1);
                    // Exactly two members, and both named, so an extra member in a link is refused
                    // rather than dropped.
                    if (!link.is_object() || link.size() != 2 || !link.contains("label") || !link.contains("url"))
                        throw std::invalid_argument(which + " is not {\"label\":...,\"url\":...}");
                    // A url may be four times as long as a title.
                    const std::string url = shown_text(link["url"], which + "'s url", kPageTitleBytes * 4);
                    // Only web addresses: a javascript: or data: link would run in the page's origin.
                    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
                        throw std::invalid_argument(which + "'s url is not an http or https address");
                    // Also refuses blanks, newlines, quotes and angle brackets inside the address.
                    if (url.find_first_of(" \n\"<>") != std::string::npos)
                        throw std::invalid_argument(which + "'s url holds a blank, quote or angle bracket");
                    list.push_back({{"label", shown_text(link["label"], which + "'s label", kPageTitleBytes)}, {"url", url}});
                }
                out["downloads"] = std::move(list);
            } else {
                // Only the first kMaxNamedMemberBytes of an unknown key go into the message, so a
                // very long key cannot bloat it.
                throw std::invalid_argument("it has a member " + key.substr(0, kMaxNamedMemberBytes) +
                                            " (only title, description and downloads)");
            }
        }
        // Compact dump. Only the members the file gave are present, in its order.
        return out.dump();
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(named + e.what());
    }
}

}  // namespace pelorin::server
