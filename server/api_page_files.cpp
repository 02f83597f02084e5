// The public page's files: the embedded page and Chart.js with their ETag and the headers
// that keep the page to its own origin. The operator's view of the page is refused without
// operator access (api.cpp).
#include <string>

#include "server/api.hpp"
#include "server/page_assets.hpp"

namespace pelorin::server {
namespace {

// The page may load and talk to its own origin alone; nobody may frame it.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

}  // namespace

ApiReply Api::page(const Call& call) {
    const PageAsset* asset = find_page_asset(call.request.path);
    if (asset == nullptr) return error_reply(404, "no such endpoint");
    for (const auto& [name, value] : call.request.query)
        if (name == "view" && value == "operator" && !operator_allowed(call.request)) return operator_refusal();
    ApiReply reply;
    reply.content_type = asset->content_type;
    // Revalidated each time, so a new program's page is seen at once; an unchanged file costs
    // a 304.
    reply.headers = {{"ETag", asset->etag},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"},
                     {"Content-Security-Policy", kPagePolicy}};
    if (call.request.if_none_match == asset->etag) reply.status = 304;
    else reply.body = std::string(asset->body);
    return reply;
}

}  // namespace pelorin::server
