/*
 * Sits in front of the server's API as the listener's handler. Requests under /dev go to the
 * loopback-only control endpoints that add and clear faults, read the request log and read the
 * ledger. Every other request is logged, matched against the queued faults, and answered by the
 * API, with the reply altered, replaced, stalled, padded or trickled as the fault says. stop,
 * stall and the trickle share stop_mutex_, stop_cv_ and stopping_, so one stop ends every pending
 * wait.
 */
#include "tools/dev-coordinator/dev_handler.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "server/api_http.hpp"
#include "tools/dev-coordinator/ledger_view.hpp"
#include "tools/dev-coordinator/limits.hpp"

namespace pelorin::devcoord {
namespace {

constexpr const char* kJson = "application/json";

// Compares text prefixes: any IPv4 127.x address, IPv6 ::1, and 127.x written as an IPv4-mapped
// IPv6 address.
bool is_loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The "large" fault: `reply`, then blanks up to `bytes` in all (JSON allows blanks after a
// value), streamed block by block so that the body is never whole in memory; with a
// Content-Length, or in chunks without one.
void send_large(server::HttpResponse& res, std::string reply, std::uint64_t bytes, bool chunked) {
    // When `bytes` is below the reply's size the reply is sent whole with no padding.
    const std::uint64_t total = std::max<std::uint64_t>(bytes, reply.size());
    res.content_type = kJson;
    if (!chunked) res.content_length = total;
    // The first call returns the whole reply; later calls return blanks. For example, a 40-byte
    // reply with `bytes` 100 gives 40 bytes, then 60 blanks when the block size is at least 60.
    res.next_piece = [reply = std::move(reply), total, offset = std::uint64_t{0}]() mutable -> std::optional<std::string> {
        if (offset >= total) return std::nullopt;
        std::string piece;
        if (offset < reply.size()) {
            piece = reply.substr(static_cast<std::size_t>(offset));
        } else {
            // Each blank piece is capped at kLargeBodyBlockBytes, so memory does not grow with
            // `bytes`.
            piece.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kLargeBodyBlockBytes, total - offset)), ' ');
        }
        offset += piece.size();
        return piece;
    };
}

}  // namespace

DevHandler::DevHandler(server::Api& api, server::Store& store) : api_(api), store_(store) {}

void DevHandler::stop() {
    {
        // The flag is set under the lock so a waiter between its check and its wait cannot miss
        // the notify.
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
}

bool DevHandler::stall(double seconds) {
    std::unique_lock lock(stop_mutex_);
    // wait_for with a predicate returns the predicate's value. It is therefore true only when
    // stopped, which makes stall false then, and it returns at once if stop came earlier.
    return !stop_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void DevHandler::send_trickle(server::HttpResponse& res, std::string reply, double seconds) {
    // One byte at a time, each after the wait; a coordinator that stops ends the reply.
    res.content_type = kJson;
    // The full length is announced, so a trickle ended by stop leaves the body short of it.
    res.content_length = reply.size();
    // The callback keeps `this`, so the handler must outlive every reply still streaming.
    res.next_piece = [this, reply = std::move(reply), seconds, offset = std::size_t{0}]() mutable -> std::optional<std::string> {
        if (offset >= reply.size() || !stall(seconds)) return std::nullopt;
        return std::string(1, reply[offset++]);
    };
}

std::string DevHandler::handle(const server::HttpRequest& req, server::HttpResponse& res) {
    if (req.path == "/dev" || req.path.rfind("/dev/", 0) == 0) {
        handle_dev(req, res);
        return {};
    }
    // Control requests never reach this point, so they are neither logged nor faulted.
    const server::ApiRequest api = server::api_request_of(req);
    // Logged before any fault applies, so dropped and replaced requests appear in the log too.
    requests_.add(LoggedRequest{req.method, req.path, api.authorization, req.header("User-Agent"),
                                req.header("Content-Type"), req.header("Accept"), req.body});

    const std::optional<Fault> fault = faults_.take(req.path);
    if (fault) {
        switch (fault->action) {
            case FaultAction::status:
                res.status = fault->status;
                res.body = fault->body;
                if (fault->retry_after) res.set_header("Retry-After", *fault->retry_after);
                return {};
            case FaultAction::drop:
                // The request is not processed; the client sees the connection close.
                res.status = 500;
                res.cut_connection = true;
                return {};
            case FaultAction::stall:
                // Whether the wait ran out or stop cut it short, the request is then handled
                // normally.
                stall(fault->seconds);
                break;
            case FaultAction::omit:
            case FaultAction::malformed:
            case FaultAction::large:
            case FaultAction::trickle:
                break;
        }
    }
    // The API runs for every fault except status and drop, so its state changes even when the
    // reply is mangled.
    server::ApiReply reply = api_.handle(api);
    if (fault && fault->action == FaultAction::large) {
        // The head is written on its own because these bodies are streamed through next_piece
        // instead of being set whole.
        server::write_api_head(res, reply);
        send_large(res, reply.body, fault->bytes, fault->chunked);
    } else if (fault && fault->action == FaultAction::trickle) {
        server::write_api_head(res, reply);
        send_trickle(res, reply.body, fault->seconds);
    } else {
        if (fault) reply.body = apply_reply_fault(*fault, reply.body);
        server::write_api_reply(res, reply);
    }
    // Status and drop faults return an empty worker, as the API never saw the request.
    return reply.worker_id;
}

void DevHandler::handle_dev(const server::HttpRequest& req, server::HttpResponse& res) {
    // Checked before any path is matched, so other clients get 403 for every /dev path.
    if (!is_loopback(req.address)) {
        server::write_api_reply(res, server::error_reply(403, "the control endpoint answers loopback clients only"));
        return;
    }
    res.status = 200;
    if (req.path == "/dev/faults" && req.method == "POST") {
        try {
            // Only invalid_argument becomes a 400; any other exception leaves this method.
            faults_.add(parse_fault(req.body));
        } catch (const std::invalid_argument& e) {
            server::write_api_reply(res, server::error_reply(400, e.what()));
            return;
        }
        // Replies with the number of faults now queued.
        res.body = nlohmann::json{{"faults", faults_.size()}}.dump();
    } else if (req.path == "/dev/faults" && req.method == "DELETE") {
        faults_.clear();
        res.body = nlohmann::json{{"faults", 0}}.dump();
    } else if (req.path == "/dev/requests" && req.method == "GET") {
        res.body = requests_.to_json();
    } else if (req.path == "/dev/requests" && req.method == "DELETE") {
        requests_.clear();
        res.body = "[]";
    } else if (req.path == "/dev/ledger" && req.method == "GET") {
        res.body = ledger_json(store_.snapshot());
    } else {
        server::write_api_reply(res, server::error_reply(404, "no such control endpoint"));
    }
}

}  // namespace pelorin::devcoord
