/*
 * Wraps a cpp-httplib server round the API handler. Each request routed to it is copied into an
 * HttpRequest, and the handler's HttpResponse is copied back. An empty error body is replaced with
 * a JSON message. A pre-routing hook stamps a thread-local start time, and the logger reads it to
 * time each request for the observer. Callers bind, then start, which serves on its own thread;
 * stop, also run by the destructor, waits for the accept loop and then joins.
 */
#include "server/metrics_listener.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

#include "server/limits.hpp"
#include "server/metrics.hpp"

namespace pelorin::server {
namespace {

// One scraper at a time is the rule; a few threads leave room for the operator's browser
// loading the page and its data at once.
constexpr std::size_t kMetricsThreads = 4;

}  // namespace

MetricsListener::MetricsListener(HttpsListener::Handler handler, const ServerPolicy& policy,
                                 HttpsListener::Observer observer)
    : server_(std::make_unique<httplib::Server>()) {
    // The write timeout reuses the policy's read timeout; both are whole seconds with zero
    // microseconds.
    server_->set_read_timeout(policy.read_timeout_seconds, 0);
    server_->set_write_timeout(policy.read_timeout_seconds, 0);
    // The library calls this factory for its worker pool, so kMetricsThreads requests are handled
    // at a time.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kMetricsThreads); };
    // Each request is timed from its routing to its log line, on the thread that serves it.
    static thread_local std::chrono::steady_clock::time_point started;
    server_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        started = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Get(".*", [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        // The two empty lists are the query and the headers, filled from the library's multimaps
        // on the next lines so that repeated names are all kept.
        HttpRequest request{req.method, req.target, req.path, {}, {}, req.body, req.remote_addr};
        for (const auto& [name, value] : req.params) request.query.emplace_back(name, value);
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        HttpResponse reply;
        handler(request, reply);
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        // A 304 has no body, and the library must not give it a Content-Length of zero.
        if (reply.status != 304) res.set_content(reply.body, reply.content_type);
    });
    server_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A body already set, such as the handler's own error reply, is kept; only an empty one
        // gets the JSON message.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(nlohmann::json{{"error", res.status == 404 ? "no such endpoint: this port serves the operator's "
                                                                     "view, the stats and /metrics"
                                                                   : "the request failed"}}
                            .dump(),
                        "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));
    server_->set_logger([observer = std::move(observer)](const httplib::Request& req, const httplib::Response& res) {
        if (!observer) return;
        RequestRecord record;
        record.at = std::chrono::system_clock::now();
        record.address = req.remote_addr;
        record.method = req.method;
        record.path = req.path;
        record.status = res.status;
        // The time runs from the pre-routing stamp on this same thread, so it covers routing,
        // handling and what the library does before calling the logger.
        record.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        record.handling_milliseconds = record.milliseconds;
        observer(record);
    });
}

MetricsListener::~MetricsListener() { stop(); }

int MetricsListener::bind(const ListenAddress& address) {
    int port = address.port;
    // Port 0 asks the library for any free port and returns the one chosen; a nonzero port binds
    // that port and returns it unchanged.
    const bool ok = port == 0 ? (port = server_->bind_to_any_port(address.host)) > 0
                              : server_->bind_to_port(address.host, port);
    if (!ok) throw std::runtime_error("cannot listen on " + listen_url(address.host, address.port, "http"));
    return port;
}

void MetricsListener::start() {
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Set once the accept loop returns, so stop does not wait for a loop that has already
        // ended.
        finished_ = true;
    });
}

void MetricsListener::stop() {
    if (!thread_.joinable()) return;
    // The library ignores a stop that comes before its accept loop runs.
    for (int i = 0; i < kStopPolls && !finished_ && !server_->is_running(); ++i)
        std::this_thread::sleep_for(kStopPollInterval);
    // The wait above ends at the first of three things: the loop running, the thread finished, or
    // kStopPolls polls of kStopPollInterval. Stop then ends the loop, and join waits for the
    // thread.
    server_->stop();
    thread_.join();
}

}  // namespace pelorin::server
