#pragma once
// `pelorin-coordinator serve`: the worker API, the public page and the metrics over TLS on a
// store until SIGTERM or SIGINT (requests in flight are finished, then 0 is returned); SIGHUP
// reloads the certificate and key. With a metrics address, /metrics is served there over
// plain HTTP instead ("Metrics on http://ADDR:PORT/metrics"), beside the operator's view
// ("Operator's view on http://ADDR:PORT/?view=operator") and the stats. Prints "Listening on
// <url>" once ready; the journal goes to standard error. The development coordinator serves
// through the same wiring, with its own parts in front of the API.
#include <filesystem>
#include <functional>
#include <optional>

#include "server/https_listener.hpp"
#include "server/listen_address.hpp"
#include "server/server_policy.hpp"
#include "server/store/store.hpp"

namespace pelorin::server {

class Api;

struct ServeOptions {
    ListenAddress listen;
    std::optional<ListenAddress> metrics_listen;
    std::filesystem::path certificate;
    std::filesystem::path key;
    ServerPolicy policy;
    // One line per request on standard error.
    bool journal = true;
    // SIGHUP reloads the certificate and key; without, it stops the server as SIGTERM does
    // (a program run in a terminal that closes).
    bool hangup_reloads = true;
};

// What a program puts in front of the served API on the main listener (the development
// coordinator's control endpoint and scripted faults). `handler` makes the listener's handler
// once the API is made; `stopping` runs when a stop signal comes, before the listeners stop.
struct ServeFront {
    std::function<HttpsListener::Handler(Api& api)> handler;
    std::function<void()> stopping;
};

int serve(Store& store, const ServeOptions& options, const ServeFront& front = {});

}  // namespace pelorin::server
