/*
 * Drives one TLS connection through its phases: handshake, then a loop of reading a request's
 * first bytes, header and body under deadlines, handing the built HttpRequest to the handler pool,
 * and writing the reply before reading the next request or closing. Every completion handler holds
 * a shared_ptr to the connection, so it lives while any operation is pending, and its destructor
 * reports the close to the listener core. phase_ tells stop() whether a request is being handled
 * or answered. handle, stream_reply and write_from_handler run on a pool thread and reach the
 * stream only by posting to its executor.
 */
#include "server/https_connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <future>
#include <strings.h>

#include "server/limits.hpp"

namespace pelorin::server {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using error_code = boost::system::error_code;

namespace {

std::string error_body(const std::string& message) {
    return nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A request the parser refused, as against a connection that closed or timed out under it.
bool is_parse_error(const error_code& ec) {
    // Only errors of the library's HTTP error category count, and of those, end of stream and a
    // message cut short are treated as the client going away rather than as a malformed request.
    return ec && ec.category() == make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
           ec != http::error::partial_message;
}

// Informational 1xx, 204 and 304 replies carry no body, so write_reply gives them neither
// Content-Type nor Content-Length.
bool no_body_allowed(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

std::string reason_of(int status) {
    // The reason phrase comes from the library's table for the numeric status; an empty one is
    // replaced by "Unknown".
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason.empty() ? "Unknown" : std::string(reason);
}

}  // namespace

HttpsConnection::HttpsConnection(ListenerCore& core, net::ip::tcp::socket socket, std::string address,
                                 Clock::time_point accepted)
    : core_(core), stream_(std::move(socket), core.tls), address_(std::move(address)), accepted_(accepted) {
    // A zero deadline leaves deadline_ at time_point::max, so expire_in then uses only the
    // per-step limit.
    if (core_.connection_deadline.count() > 0) deadline_ = accepted_ + core_.connection_deadline;
}

// Runs once the last handler holding a reference has finished, so the listener's counts drop only
// after all I/O on this connection is over.
HttpsConnection::~HttpsConnection() { core_.closed(this, address_); }

void HttpsConnection::start() {
    phase_ = Phase::handshake;
    // The handshake shares the header deadline, so a client that connects and sends nothing is
    // dropped.
    expire_in(kHeaderDeadline);
    stream_.async_handshake(net::ssl::stream_base::server,
                            [self = shared_from_this()](error_code ec) { self->on_handshake(ec); });
}

void HttpsConnection::stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        if (self->phase_ == Phase::handshake || self->phase_ == Phase::reading || self->phase_ == Phase::closing)
            self->close_now();
    });
}

void HttpsConnection::expire_in(Clock::duration limit) {
    beast::get_lowest_layer(stream_).expires_at(std::min(Clock::now() + limit, deadline_));
}

void HttpsConnection::expire_reply_in(Clock::duration limit) {
    // A request read in time gets its reply even when handling it took the connection past
    // its deadline: the deadline bounds what the client does, not the server's own work.
    beast::get_lowest_layer(stream_).expires_after(limit);
}

void HttpsConnection::on_handshake(error_code ec) {
    if (ec) return close_now();
    // A non-negative handshake_ms_ marks the first request of the connection for read_request and
    // observe.
    handshake_ms_ = ms_between(accepted_, Clock::now());
    read_request();
}

void HttpsConnection::read_request() {
    // Once the listener stops, no new request is read; the connection closes between requests.
    if (core_.stopping) return close_now();
    phase_ = Phase::reading;
    method_.clear();
    path_.clear();
    // A fresh parser for each request, since one parser holds one message; the caps are set again
    // on it.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser_->body_limit(core_.max_body_bytes);
    // The first request of a connection is timed from its accept; a later one from its
    // first bytes, since a connection kept open may idle between requests.
    if (handshake_ms_ >= 0 || buffer_.size() > 0) {
        request_start_ = handshake_ms_ >= 0 ? accepted_ : Clock::now();
        // Bytes left over from the previous read (a pipelined request) are parsed at once instead
        // of waiting on the socket.
        if (buffer_.size() > 0) return read_header();
    }
    // Waiting for the request's first bytes: the read time-out; then its headers must follow
    // within the header deadline.
    expire_in(core_.read_timeout);
    stream_.async_read_some(buffer_.prepare(kMaxHeaderBytes), [self = shared_from_this()](error_code ec, std::size_t n) {
        if (ec) return self->close_now();
        self->buffer_.commit(n);
        // Only later requests start their clock here; the first keeps accepted_ so its time
        // includes the handshake.
        if (self->handshake_ms_ < 0) self->request_start_ = Clock::now();
        self->read_header();
    });
}

void HttpsConnection::read_header() {
    // The header deadline restarts here, so bytes that trickle in slowly cannot hold the
    // connection past it.
    expire_in(kHeaderDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
}

void HttpsConnection::on_header(error_code ec) {
    // The specific limit errors are checked before the generic parse error, so each maps to its
    // own status.
    if (ec == http::error::header_limit) return refuse(431, "the request header is too large");
    if (ec == http::error::body_limit) return refuse(413, "the request body is too large");
    if (is_parse_error(ec)) return refuse(400, "malformed HTTP request");
    if (ec) return close_now();  // closed, cut, or past its deadline
    const auto& message = parser_->get();
    method_ = std::string(message.method_string());
    const std::string_view target(message.target().data(), message.target().size());
    // Only the part before '?' is decoded, and with plus_is_blank false a '+' in the path stays a
    // '+'.
    path_ = percent_decode(target.substr(0, target.find('?')), false);
    std::size_t count = 0;
    for (auto it = message.begin(); it != message.end(); ++it) ++count;
    if (count > kMaxHeaderCount) return refuse(431, "the request has too many headers");
    // A declared Content-Length over the cap is refused before any body is read; the parser's body
    // limit catches bodies without one.
    if (parser_->content_length() && *parser_->content_length() > core_.max_body_bytes)
        return refuse(413, "the request body is too large");
    // 100 Continue is sent only when a body is still pending and the client asked for it; go_on is
    // captured so its buffer outlives the write.
    if (!parser_->is_done() && ::strcasecmp(std::string(message[http::field::expect]).c_str(), "100-continue") == 0) {
        auto go_on = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        expire_in(core_.read_timeout);
        return net::async_write(stream_, net::buffer(*go_on), [self = shared_from_this(), go_on](error_code e, std::size_t) {
            if (e) return self->close_now();
            self->read_body();
        });
    }
    read_body();
}

void HttpsConnection::read_body() {
    // A request with no body, or whose body already arrived with the header, goes straight to
    // dispatch.
    if (parser_->is_done()) return dispatch();
    expire_in(core_.read_timeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
}

void HttpsConnection::on_body(error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "the request body is too large");
    if (is_parse_error(ec)) return refuse(400, "malformed HTTP request");
    if (ec) return close_now();
    dispatch();
}

void HttpsConnection::dispatch() {
    // release moves the message out of the parser, so the body is moved rather than copied into
    // the request.
    auto message = parser_->release();
    auto request = std::make_shared<HttpRequest>();
    request->method = method_;
    request->target = std::string(message.target());
    request->path = path_;
    const auto question = request->target.find('?');
    // The query is parsed from the raw target, still encoded, since parse_query does its own
    // decoding with '+' as a blank.
    if (question != std::string::npos) request->query = parse_query(std::string_view(request->target).substr(question + 1));
    for (const auto& field : message) request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request->body = std::move(message.body());
    request->address = address_;
    // keep_alive follows the request's version and its Connection header; write_reply later also
    // turns it off while stopping.
    keep_alive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    // In the handling phase stop() leaves the connection alone, so an accepted request always gets
    // its reply.
    phase_ = Phase::handling;
    // No time-out while the handler works; the write sets its own.
    beast::get_lowest_layer(stream_).expires_never();
    const Clock::time_point queued = Clock::now();
    const bool taken = core_.pool->try_submit([self = shared_from_this(), request, queued] { self->handle(request, queued); });
    // A full pool queue answers 503 with Retry-After on the connection's executor, and the
    // connection closes after it.
    if (!taken) refuse(503, "the server is busy; try again later", kQueueFullRetryAfterSeconds);
}

void HttpsConnection::handle(const std::shared_ptr<HttpRequest>& request, Clock::time_point queued) {
    const Clock::time_point picked = Clock::now();
    HttpResponse response;
    std::string worker_id;
    try {
        worker_id = core_.handler(*request, response);
    } catch (const std::exception& e) {
        // A fresh response drops whatever headers or body the handler set before it threw.
        response = HttpResponse{};
        response.status = 500;
        response.body = error_body(e.what());
    } catch (...) {
        response = HttpResponse{};
        response.status = 500;
        response.body = error_body("internal server error");
    }
    // Queue time runs from dispatch to pickup, handling time from pickup to the handler's return.
    observe(response.status, worker_id, ms_between(picked, Clock::now()), ms_between(queued, picked));
    if (response.cut_connection) {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            // Both directions are shut down before the close, so the client sees the connection
            // end without any reply.
            beast::get_lowest_layer(self->stream_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
            self->close_now();
        });
    } else if (response.next_piece) {
        // Runs on this pool thread, which stays busy until the whole paced reply is written.
        stream_reply(response);
    } else {
        // The reply is moved into a task on the connection's executor, since the stream must not
        // be touched from this thread.
        net::post(stream_.get_executor(),
                  [self = shared_from_this(), response = std::move(response)]() mutable { self->write_reply(std::move(response)); });
    }
}

void HttpsConnection::observe(int status, const std::string& worker_id, double handling_ms, double queue_ms) {
    RequestRecord record;
    record.at = std::chrono::system_clock::now();
    record.address = address_;
    // Method and path are empty when the request was refused before its header was parsed; "-"
    // stands in for them in the record.
    record.method = method_.empty() ? "-" : method_;
    record.path = path_.empty() ? "-" : path_;
    record.status = status;
    record.milliseconds = ms_between(request_start_, Clock::now());
    record.worker_id = worker_id;
    record.handshake_milliseconds = handshake_ms_;
    record.queue_milliseconds = queue_ms;
    record.handling_milliseconds = handling_ms;
    // Reset so that later requests on this connection report no handshake time and are timed from
    // their first bytes.
    handshake_ms_ = -1;
    if (core_.observer) core_.observer(record);
}

void HttpsConnection::write_reply(HttpResponse response) {
    phase_ = Phase::writing;
    // 11 is HTTP/1.1 in the library's version numbering.
    auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
    message->reason(reason_of(response.status));
    // insert appends, so a handler that added the same name twice sends it twice.
    for (auto& [name, value] : response.headers) message->insert(name, value);
    // While stopping, the reply itself tells the client the connection will close.
    const bool keep_alive = keep_alive_ && !core_.stopping;
    message->keep_alive(keep_alive);
    if (!no_body_allowed(response.status)) {
        message->set(http::field::content_type, response.content_type);
        // A HEAD reply still carries the length its GET would have, though no body follows.
        message->content_length(response.body.size());
        // HEAD: the length of the body a GET would get, without the body.
        if (!head_) message->body() = std::move(response.body);
    }
    expire_reply_in(core_.read_timeout);
    // The message is captured so it outlives the asynchronous write that reads from it.
    http::async_write(stream_, *message, [self = shared_from_this(), message, keep_alive](error_code ec, std::size_t) {
        self->after_write(ec, keep_alive);
    });
}

void HttpsConnection::after_write(error_code ec, bool keep_alive) {
    if (ec) return close_now();
    // Keep-alive goes back to reading, where the next request's caps and clocks are set again.
    if (keep_alive && !core_.stopping) return read_request();
    // While stopping there is no TLS close; the socket is closed at once so the loops can finish.
    if (core_.stopping) return close_now();
    close_gracefully();
}

bool HttpsConnection::write_from_handler(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto done = std::make_shared<std::promise<bool>>();
    auto written = done->get_future();
    // Must be called off the connection's I/O thread: get() blocks until the posted write
    // completes, which that thread would otherwise have to run.
    net::post(stream_.get_executor(), [self = shared_from_this(), data, done] {
        self->expire_reply_in(self->core_.read_timeout);
        net::async_write(self->stream_, net::buffer(*data),
                         [data, done](error_code ec, std::size_t) { done->set_value(!ec); });
    });
    return written.get();
}

void HttpsConnection::stream_reply(HttpResponse& response) {
    // Paced replies end with the connection: a client that waits for them has no other use for it.
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    head += response.content_length ? "Content-Length: " + std::to_string(*response.content_length) + "\r\n"
                                    : std::string("Transfer-Encoding: chunked\r\n");
    head += "Connection: close\r\n\r\n";
    bool whole = write_from_handler(std::move(head));
    std::uint64_t sent = 0;
    // Ends when the handler returns no piece or a write fails; a failed write stops further calls
    // to next_piece.
    while (whole) {
        std::optional<std::string> piece = response.next_piece();
        if (!piece) break;
        // An empty piece is skipped: in chunked encoding a zero-length chunk would end the body.
        if (piece->empty()) continue;
        sent += piece->size();
        if (!response.content_length) {
            char size[32];
            // The chunk size is hexadecimal, so a 300-byte piece is framed as "12c\r\n" before it
            // and "\r\n" after it.
            std::snprintf(size, sizeof size, "%zx\r\n", piece->size());
            *piece = size + *piece + "\r\n";
        }
        whole = write_from_handler(std::move(*piece));
    }
    if (whole && !response.content_length) whole = write_from_handler("0\r\n\r\n");
    // A reply shorter or longer than its declared length is counted as broken, so the connection
    // is cut instead of closed with TLS.
    if (response.content_length && sent != *response.content_length) whole = false;
    // The close is posted because the stream belongs to the executor, not to this pool thread.
    net::post(stream_.get_executor(), [self = shared_from_this(), whole] {
        if (whole && !self->core_.stopping)
            self->close_gracefully();
        else
            self->close_now();
    });
}

void HttpsConnection::refuse(int status, const std::string& message, std::optional<int> retry_after) {
    // -1 for queue and handling time marks a request that was never queued.
    observe(status, "", -1, -1);  // neither queued nor handled
    auto reply = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    reply->reason(reason_of(status));
    reply->set(http::field::content_type, "application/json");
    if (retry_after) reply->set(http::field::retry_after, std::to_string(*retry_after));
    reply->keep_alive(false);
    reply->body() = error_body(message);
    // prepare_payload sets Content-Length from the JSON body.
    reply->prepare_payload();
    phase_ = Phase::writing;
    // Unlike a handled reply, an error reply stays bounded by the connection's deadline.
    expire_in(core_.read_timeout);
    http::async_write(stream_, *reply, [self = shared_from_this(), reply](error_code ec, std::size_t) {
        if (ec) return self->close_now();
        self->drain_then_close();
    });
}

void HttpsConnection::drain_then_close() {
    // What the client still sends (the rest of a refused body) is read and dropped, so that
    // closing does not reset the connection before the client has read the reply.
    phase_ = Phase::closing;
    // The buffer and the linger time are set on the first pass only, so all draining together ends
    // within kLingerTime.
    if (drain_space_.empty()) {
        drain_space_.resize(16 * 1024);
        expire_in(kLingerTime);
    }
    // Reads below TLS: the client's remaining encrypted records are discarded unread.
    beast::get_lowest_layer(stream_).async_read_some(
        net::buffer(drain_space_), [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec || n == 0) return self->close_now();
            self->drain_bytes_ += n;
            // A client that keeps sending past kMaxDrainBytes is cut instead of drained further.
            if (self->drain_bytes_ > kMaxDrainBytes) return self->close_now();
            self->drain_then_close();
        });
}

void HttpsConnection::close_gracefully() {
    phase_ = Phase::closing;
    expire_in(kLingerTime);
    // Sends the TLS close; whatever the result, the socket is then closed.
    stream_.async_shutdown([self = shared_from_this()](error_code) { self->close_now(); });
}

void HttpsConnection::close_now() {
    // OpenSSL drops a session from the cache when its connection is freed without a TLS
    // close; a client that closed, or idled past its time, may still resume it.
    if (phase_ != Phase::handshake) SSL_set_shutdown(stream_.native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    phase_ = Phase::closing;
    // Closing the socket cancels pending operations, whose handlers then fail and release their
    // references to the connection.
    beast::get_lowest_layer(stream_).close();
}

}  // namespace pelorin::server
