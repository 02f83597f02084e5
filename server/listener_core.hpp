#pragma once
// What the listener and its connections share: the event loops and TLS context, the policy's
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
#include <vector>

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
    // One event loop per I/O thread, each run by its thread alone: a connection stays on the
    // loop that took it, so threads never wake each other to share one loop's events. Declared
    // last: destroyed first, with any handler still queued on them, while the register above
    // is still there. The first loop also runs the acceptor.
    std::vector<std::unique_ptr<boost::asio::io_context>> loops;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer accept_retry;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::size_t next_loop = 0;  // the loop the next connection goes to (the acceptor's thread only)
};

}  // namespace pelorin::server
