#pragma once
// The HTTPS listener of both coordinator programs. A few I/O threads run every socket, TLS
// handshake, read and write; complete requests go to a small pool of handler threads through
// a bounded queue (full: an immediate 503 with Retry-After). A slow, idle or hostile client
// costs a socket and a little memory, never a handler thread. Caps: connections in all (from
// the open-file limit) and per address, header bytes and count, a header deadline, the body
// limit (413), read and write time-outs and a deadline per connection. Its own errors get
// {"error":...} bodies; every request is timed from its connection's accept.
#include <functional>
#include <memory>
#include <string>

#include "server/certificate_store.hpp"
#include "server/http_message.hpp"
#include "server/listen_address.hpp"
#include "server/request_journal.hpp"
#include "server/server_policy.hpp"

namespace pelorin::server {

struct ListenerCore;

class HttpsListener {
public:
    // The handler answers one request on a handler thread; it returns the worker to name in
    // the journal ("" for none). The observer sees every request the listener answers, its
    // own errors included.
    using Handler = std::function<std::string(const HttpRequest&, HttpResponse&)>;
    using Observer = std::function<void(const RequestRecord&)>;

    // Takes the body limit, time-outs, deadline and threads of the policy. Throws
    // std::runtime_error "cannot set up TLS: ..." when OpenSSL refuses the context.
    HttpsListener(CertificateStore& certificates, const ServerPolicy& policy, Handler handler, Observer observer);
    ~HttpsListener();
    HttpsListener(const HttpsListener&) = delete;
    HttpsListener& operator=(const HttpsListener&) = delete;

    // Binds the address and returns the port. Throws std::runtime_error "cannot listen on
    // <url>".
    int bind(const ListenAddress& address);
    // Serves until stop(); returns false when the listener failed.
    bool run();
    // Safe from any thread, before run() too: no new connection is taken, requests in flight
    // are finished and answered, then run() returns.
    void stop();

private:
    std::shared_ptr<ListenerCore> core_;
};

}  // namespace pelorin::server
