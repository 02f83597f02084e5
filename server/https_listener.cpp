/*
 * Accepts TCP connections on one address and spreads them across a few event loops, each run by
 * one thread, capping connections in total by the process's file limit and per client address.
 * ListenerCore holds the state that the listener, every connection and the accept loop share:
 * counts under its mutex, open connections as weak references, and work guards that keep the loops
 * running. bind must come before run, which blocks on the first loop until every loop runs out of
 * work. stop brings that about by closing the acceptor and ending idle connections, and the last
 * connection to close drops the work guards.
 */
#include "server/https_listener.hpp"

#include <sys/resource.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/https_connection.hpp"
#include "server/limits.hpp"
#include "server/listener_core.hpp"
#include "server/store/store_limits.hpp"
#include "server/tls_settings.hpp"

namespace pelorin::server {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Connections the process can hold: its open-file limit (raised to the hard limit the
// service manager allows) less the files the server needs besides, its database connections'
// among them (were they left out, a full set of connections would make opening one fail).
std::size_t connection_capacity(std::size_t threads) {
    const long reserved =
        kReservedFiles + kReservedFilesPerConnection * static_cast<long>(threads + kSpareConnections);
    rlimit files{};
    // Without a readable limit, 1024 files are assumed, less the reserve, but never fewer than one
    // connection.
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return static_cast<std::size_t>(std::max(1024 - reserved, 1L));
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    // An unlimited file count is treated as 2^20 so the subtraction below stays finite.
    const rlim_t usable = files.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : files.rlim_cur;
    const auto kept = static_cast<rlim_t>(reserved);
    // With a soft limit of 4096 and 200 files reserved, 3896 connections are allowed; a reserve at
    // or above the limit still leaves 1.
    return static_cast<std::size_t>(std::max<rlim_t>(usable, kept + 1) - kept);
}

void accept_next(const std::shared_ptr<ListenerCore>& core);

// Runs an event loop until it has no more work. A step that throws (out of memory for one
// connection) ends that connection, whose last reference goes with the step, not the server.
void serve_io(net::io_context& loop) {
    for (;;) {
        try {
            // After a handler throws, run can be called again without restart, so the loop resumes
            // with its remaining work.
            loop.run();
            return;
        } catch (const std::exception& e) {
            std::cerr << "the listener dropped a connection: " << e.what() << std::endl;
        }
    }
}

void on_accept(const std::shared_ptr<ListenerCore>& core, boost::system::error_code ec, tcp::socket socket) {
    // operation_aborted comes from the acceptor being closed by begin_stop; no further accept is
    // started then.
    if (ec == net::error::operation_aborted || core->stopping) return;
    if (ec) {
        // Out of files or memory for a moment: try again shortly instead of spinning.
        core->accept_retry.expires_after(kAcceptRetry);
        // The retry timer re-arms accepting only if the listener has not begun stopping meanwhile.
        core->accept_retry.async_wait([core](boost::system::error_code e) {
            if (!e && !core->stopping) accept_next(core);
        });
        return;
    }
    const auto accepted = std::chrono::steady_clock::now();
    boost::system::error_code peer_error;
    // The client may already be gone; then the socket is dropped without counting it.
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    if (!peer_error) {
        std::string address = peer.address().to_string();
        // admit reserves a slot in the counts, which the connection's destructor releases through
        // closed.
        if (core->admit(address)) {
            socket.set_option(tcp::no_delay(true), peer_error);  // small replies go out at once
            auto connection = std::make_shared<HttpsConnection>(*core, std::move(socket), std::move(address), accepted);
            // Registered before start, so a stop that comes in between still reaches the
            // connection.
            core->opened(connection);
            connection->start();
        }
    }
    // A refused socket closes as it goes out of scope: the client learns at once.
    accept_next(core);
}

void accept_next(const std::shared_ptr<ListenerCore>& core) {
    // Round robin over the loops; the socket gets a strand on the chosen loop, and the
    // connection's work runs there.
    net::io_context& loop = *core->loops[core->next_loop++ % core->loops.size()];
    core->acceptor.async_accept(net::make_strand(loop), [core](boost::system::error_code ec, tcp::socket socket) {
        on_accept(core, ec, std::move(socket));
    });
}

std::vector<std::unique_ptr<net::io_context>> make_loops() {
    // hardware_concurrency may report 0, so at least one core is assumed.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1U);
    // Always between one loop and kMaxIoThreads loops, whatever the core count.
    const std::size_t count = std::clamp<std::size_t>(cores / kCoresPerIoThread, 1, kMaxIoThreads);
    std::vector<std::unique_ptr<net::io_context>> loops;
    // The concurrency hint of 1 matches serve_io, which runs each loop on a single thread.
    for (std::size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<net::io_context>(1));
    return loops;
}

}  // namespace

// The read timeout is at least one second, a zero deadline turns the deadline off, and at least
// one handler thread is used; the acceptor and retry timer live on the first loop.
ListenerCore::ListenerCore(const ServerPolicy& policy, HttpsListener::Handler h, HttpsListener::Observer o)
    : read_timeout(std::max(policy.read_timeout_seconds, 1)),
      connection_deadline(std::max(policy.connection_deadline_seconds, 0)),
      max_body_bytes(policy.max_body_bytes),
      threads(std::max<std::size_t>(policy.threads, 1)),
      max_connections(connection_capacity(threads)),
      handler(std::move(h)),
      observer(std::move(o)),
      loops(make_loops()),
      acceptor(*loops.front()),
      accept_retry(*loops.front()) {}

bool ListenerCore::admit(const std::string& address) {
    std::lock_guard lock(mutex);
    // The total cap is checked before any per-address entry is made, so refusing on it leaves no
    // entry behind.
    if (stopping || total >= max_connections) return false;
    std::size_t& mine = per_address[address];
    if (mine >= kMaxConnectionsPerAddress) return false;
    ++mine;
    ++total;
    return true;
}

void ListenerCore::opened(const std::shared_ptr<HttpsConnection>& connection) {
    std::lock_guard lock(mutex);
    // Keyed by address and held weakly, so this set never keeps a connection alive.
    open.emplace(connection.get(), connection);
}

void ListenerCore::closed(const HttpsConnection* connection, const std::string& address) {
    std::lock_guard lock(mutex);
    open.erase(connection);
    --total;
    const auto it = per_address.find(address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
    // Once stopping, the last connection to close drops the work guards, letting every loop's run
    // return.
    if (stopping && open.empty()) work.clear();
}

void ListenerCore::begin_stop() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    std::vector<std::shared_ptr<HttpsConnection>> live;
    {
        std::lock_guard lock(mutex);
        for (const auto& [key, weak] : open)
            if (auto c = weak.lock()) live.push_back(std::move(c));
        // With no connections open the guards go at once; otherwise closed drops them later.
        if (open.empty()) work.clear();
    }
    for (const auto& c : live) c->stop();
}

HttpsListener::HttpsListener(CertificateStore& certificates, const ServerPolicy& policy, Handler handler,
                             Observer observer)
    : core_(std::make_shared<ListenerCore>(policy, std::move(handler), std::move(observer))) {
    // TLS settings are applied to the shared context before any connection uses it.
    apply_tls_settings(core_->tls.native_handle(), certificates);
}

HttpsListener::~HttpsListener() {
    // No thread is left on the context (run() never came, or returned): what stop() left
    // queued runs here, so nothing queued keeps the shared state alive.
    stop();
    for (const auto& loop : core_->loops) {
        // restart clears the stopped state left by the last run, so poll can run handlers still
        // queued.
        loop->restart();
        loop->poll();
    }
}

int HttpsListener::bind(const ListenAddress& address) {
    const auto refuse = [&] { return std::runtime_error("cannot listen on " + listen_url(address.host, address.port)); };
    try {
        tcp::resolver resolver(*core_->loops.front());
        const auto found = resolver.resolve(address.host, std::to_string(address.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service);
        if (found.empty()) throw refuse();
        // Only the first resolved endpoint is bound.
        const tcp::endpoint endpoint = found.begin()->endpoint();
        core_->acceptor.open(endpoint.protocol());
        core_->acceptor.set_option(tcp::acceptor::reuse_address(true));
        core_->acceptor.bind(endpoint);
        core_->acceptor.listen(kListenBacklog);
        // The bound port is returned, which tells the caller the port the system chose when 0 was
        // asked for.
        return core_->acceptor.local_endpoint().port();
    } catch (const boost::system::system_error&) {
        boost::system::error_code ignored;
        // The acceptor is closed on failure, so bind can be tried again with another address.
        core_->acceptor.close(ignored);
        throw refuse();
    }
}

bool HttpsListener::run() {
    {
        std::lock_guard lock(core_->mutex);
        // A stop that came before run makes run return at once without starting anything.
        if (core_->stopping) return true;
        // The work guards keep each loop's run from returning while it has nothing to do.
        for (const auto& loop : core_->loops) core_->work.push_back(net::make_work_guard(*loop));
    }
    // The pool queues at most kQueuedRequestsPerThread requests per thread; past that dispatch
    // answers 503.
    core_->pool = std::make_unique<HandlerPool>(core_->threads, core_->threads * kQueuedRequestsPerThread);
    accept_next(core_);
    std::vector<std::thread> io_threads;
    // One thread per extra loop; the calling thread serves the first loop, where the acceptor
    // lives.
    for (std::size_t i = 1; i < core_->loops.size(); ++i)
        io_threads.emplace_back([core = core_, i] { serve_io(*core->loops[i]); });
    serve_io(*core_->loops.front());
    for (std::thread& t : io_threads) t.join();
    // The pool is finished only after every loop has returned, so no connection can submit to it
    // afterward.
    core_->pool->finish();
    return true;
}

void HttpsListener::stop() {
    {
        std::lock_guard lock(core_->mutex);
        // Only the first call acts; later calls return at once.
        if (core_->stopping) return;
        core_->stopping = true;
    }
    // begin_stop runs on the first loop, where the acceptor and retry timer live.
    net::post(*core_->loops.front(), [core = core_] { core->begin_stop(); });
}

}  // namespace pelorin::server
