#pragma once
// One client connection of the listener, from accept to close, on its own strand of the I/O
// threads: TLS handshake, requests read under the caps and deadlines, each complete request
// handed to the handler pool, its reply written back. Internal to the listener.
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "server/listener_core.hpp"

namespace pelorin::server {

class HttpsConnection : public std::enable_shared_from_this<HttpsConnection> {
public:
    using Clock = std::chrono::steady_clock;

    HttpsConnection(ListenerCore& core, boost::asio::ip::tcp::socket socket, std::string address, Clock::time_point accepted);
    ~HttpsConnection();

    void start();
    // From any thread: ends the connection unless a request is being handled or answered.
    void stop();

private:
    enum class Phase { handshake, reading, handling, writing, closing };

    // The next operations must end within `limit`, and before the connection's deadline.
    void expire_in(Clock::duration limit);
    void expire_reply_in(Clock::duration limit);
    void on_handshake(boost::system::error_code ec);
    void read_request();
    void read_header();
    void on_header(boost::system::error_code ec);
    void read_body();
    void on_body(boost::system::error_code ec);
    void dispatch();
    // On a handler thread.
    void handle(const std::shared_ptr<HttpRequest>& request, Clock::time_point queued);
    void stream_reply(HttpResponse& response);
    bool write_from_handler(std::string bytes);
    // On the strand.
    void write_reply(HttpResponse response);
    void after_write(boost::system::error_code ec, bool keep_alive);
    // The listener's own error replies; the connection closes after them.
    void refuse(int status, const std::string& message, std::optional<int> retry_after = std::nullopt);
    void drain_then_close();
    void close_gracefully();
    void close_now();
    void observe(int status, const std::string& worker_id, double handling_ms, double queue_ms);

    ListenerCore& core_;
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::string address_;
    Phase phase_ = Phase::handshake;
    Clock::time_point accepted_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point request_start_;
    double handshake_ms_ = -1;  // set for the first request of the connection only
    bool keep_alive_ = false;
    bool head_ = false;
    std::string method_;
    std::string path_;
    std::string drain_space_;
    std::size_t drain_bytes_ = 0;
};

}  // namespace pelorin::server
