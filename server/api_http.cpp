/*
 * Translates between the listener's HTTP messages and the API: api_request_of copies the request
 * fields the API reads, and write_api_head and write_api_reply set the status, headers and body
 * from an ApiReply. api_handler joins them into a listener handler. It converts the request, marks
 * whether it came on the operator's port, calls Api::handle, writes the reply and hands the
 * reply's worker id back to the listener.
 */
#include "server/api_http.hpp"

#include <algorithm>

namespace pelorin::server {

ApiRequest api_request_of(const HttpRequest& req) {
    ApiRequest api{req.method, req.path, req.address, req.headers_named("Authorization"), req.body, req.query,
                   req.header("If-None-Match")};
    api.forwarded_for = req.headers_named("X-Forwarded-For");
    return api;
}

void write_api_head(HttpResponse& res, const ApiReply& reply) {
    res.status = reply.status;
    const bool own_challenge = std::any_of(reply.headers.begin(), reply.headers.end(),
                                           [](const auto& h) { return h.first == "WWW-Authenticate"; });
    // A 401 gets the bare Bearer challenge only when the reply brings no WWW-Authenticate of its
    // own; that one is set by the loop below instead.
    if (reply.status == 401 && !own_challenge) res.set_header("WWW-Authenticate", "Bearer");
    if (reply.retry_after) res.set_header("Retry-After", std::to_string(*reply.retry_after));
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.content_type = reply.content_type;
}

void write_api_reply(HttpResponse& res, const ApiReply& reply) {
    write_api_head(res, reply);
    if (reply.status != 304) res.body = reply.body;
}

HttpsListener::Handler api_handler(Api& api, bool operator_port) {
    return [&api, operator_port](const HttpRequest& req, HttpResponse& res) {
        ApiRequest request = api_request_of(req);
        request.operator_port = operator_port;
        const ApiReply reply = api.handle(request);
        write_api_reply(res, reply);
        return reply.worker_id;
    };
}

}  // namespace pelorin::server
