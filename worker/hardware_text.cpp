/*
 * Builds the hardware text from a processor name followed by cuda_device_description(). The name
 * comes from PROCESSOR_IDENTIFIER if set, otherwise from the first "model name" line of
 * /proc/cpuinfo, otherwise the word CPU.
 */
#include "worker/hardware_text.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "client/environment.hpp"
#include "gpu/cuda_backend.hpp"

namespace pelorin {
namespace {

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Leading blanks are spaces and tabs. Trailing blanks also include \r, so lines ending in CRLF
    // lose it.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string> processor_model_name() {
    std::ifstream in("/proc/cpuinfo", std::ios::binary);  // absent on Windows
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cpuinfo_model_name(text);
}

}  // namespace

// Only the first line whose trimmed key is exactly "model name" counts. For example, "model
// name\t: X" yields "X", while an empty value there gives nullopt without looking further.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo) {
    for (std::size_t at = 0; at < cpuinfo.size();) {
        // A final line without a newline makes find return npos, which min clamps to the text's
        // end. Setting at to end + 1 then leaves the loop.
        const auto end = std::min(cpuinfo.find('\n', at), cpuinfo.size());
        const std::string_view line = cpuinfo.substr(at, end - at);
        at = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "model name") continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::string hardware_text() {
    auto processor = environment_variable("PROCESSOR_IDENTIFIER");
    if (!processor) processor = processor_model_name();
    return processor.value_or("CPU") + cuda_device_description();
}

}  // namespace pelorin
