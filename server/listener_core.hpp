#pragma once
// What the listener and its connections share: the I/O context and TLS context, the policy's
// limits, the handler pool, and the register of open connections with the caps on them.
// Internal to the listener (https_listener.cpp, https_connection.cpp).
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/handler_pool.hpp"
#include "server/https_listener.hpp"

namespace pelorin::server {

class HttpsConnection;

struct ListenerCore {
    ListenerCore(const ServerPolicy& policy, HttpsListener::Handler handler, HttpsListener::Observer observer);

    // Whether one more connection from `address` may open; counts it when it may.
    bool admit(const std::string& address);
    void opened(const std::shared_ptr<HttpsConnection>& connection);
    // A connection is gone: its count is given back; when stopping and none is left, the
    // I/O threads may end.
    void closed(const HttpsConnection* connection, const std::string& address);
    // On an I/O thread: stops accepting, ends idle connections, and lets run() return once
    // the rest have answered.
    void begin_stop();

    // From the policy.
    std::chrono::seconds read_timeout;
    std::chrono::seconds connection_deadline;  // 0: none
    std::size_t max_body_bytes;
    std::size_t threads;
    std::size_t max_connections;

    HttpsListener::Handler handler;
    HttpsListener::Observer observer;
    std::atomic<bool> stopping{false};

    std::mutex mutex;
    std::unordered_map<std::string, std::size_t> per_address;
    std::unordered_map<const HttpsConnection*, std::weak_ptr<HttpsConnection>> open;
    std::size_t total = 0;

    boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
    std::unique_ptr<HandlerPool> pool;
    // Declared last: destroyed first, with any handler still queued on it, while the
    // register above is still there.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io};
    boost::asio::steady_timer accept_retry{io};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
};

}  // namespace pelorin::server
