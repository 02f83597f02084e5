#pragma once
// What the operator says at the top of the public page (--page-config FILE): a title, a
// description and download links, shown under "How to take part". Only what the file gives is
// shown.
#include <filesystem>
#include <string>

namespace pelorin::server {

// The file read strictly: one JSON object with any of "title" (text), "description" (text) and
// "downloads" (a list of {"label": text, "url": an http or https address}), nothing else.
// Returns the same object as compact JSON text, with only the members given. Throws
// std::invalid_argument naming the file and the fault.
std::string read_page_config(const std::filesystem::path& file);

}  // namespace pelorin::server
