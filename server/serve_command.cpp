/*
 * Runs the server over a store wrapped so that its use is metered. It builds the API, a health
 * watch and the request journal, then binds the optional plain-HTTP metrics listener and the TLS
 * listener. After both binds it starts the metrics listener, recomputation and the health watch,
 * and blocks in the TLS listener's run until a signal stops it. Each finished request on either
 * listener goes through one counting callback into the metrics; only the main listener's requests
 * also reach the journal. The signal thread gets the stop action and, optionally, the certificate
 * reload action.
 */
#include "server/serve_command.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "server/api.hpp"
#include "server/api_http.hpp"
#include "server/certificate_store.hpp"
#include "server/health_watch.hpp"
#include "server/https_listener.hpp"
#include "server/metered_store.hpp"
#include "server/metrics_listener.hpp"
#include "server/recompute_reach.hpp"
#include "server/request_journal.hpp"
#include "server/signal_thread.hpp"
#include "server/utc_time.hpp"

namespace pelorin::server {
namespace {

std::string now_text() {
    return utc_text(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count(),
                    true);
}

// What the recompute budget means for the campaigns: switched off, or units too large for it.
void announce_recomputation(Store& store, RecomputeBudget& budget) {
    // Off means no checksum is recomputed, so one general warning is printed and no campaign is
    // checked.
    if (budget.off()) {
        std::cerr << now_text()
                  << " warning: checksums are not recomputed (--recompute-budget 0): results count by their structure "
                     "and copies alone"
                  << std::endl;
        return;
    }
    // When recomputes_all() holds, no per-campaign warning is printed.
    if (budget.recomputes_all()) return;
    char cores[32];
    // %g prints the core count compactly, so 0.25 shows as "0.25" and 2.0 as "2", for the " cores"
    // label in each warning.
    std::snprintf(cores, sizeof cores, "%g", budget.cores());
    for (const CampaignDefinition& campaign : store.campaigns())
        if (const auto warning = recompute_reach_warning(campaign, budget.cores(), budget.rate(),
                                                         std::string(cores) + " cores"))
            std::cerr << now_text() << " warning: " << *warning << std::endl;
}

}  // namespace

int serve(Store& store, const ServeOptions& options, const ServeFront& front) {
    CertificateStore certificates(options.certificate, options.key);
    Metrics metrics;
    MeteredStore metered(store, metrics);
    Api api(metered, options.policy, metrics, !options.metrics_listen);
    announce_recomputation(metered, api.recompute_budget());
    HealthWatch health(metered, std::cerr);
    // The lambda holds health by reference, which stays valid because both objects live until
    // serve returns.
    api.set_health_check([&health](std::string& reason) { return health.check(reason); });
    RequestJournal journal(std::cerr);
    // Before the listeners' threads start; destroyed after the listeners it stops.
    SignalThread signals;
    const auto count = [&metrics](const RequestRecord& r) {
        // Milliseconds become seconds for the metrics, so a 250 ms request counts as 0.25 under
        // its path's route label; a phase is timed only when its value is not negative.
        metrics.count_request(route_label(r.path), r.status, r.milliseconds / 1000);
        if (r.handshake_milliseconds >= 0) metrics.time_request_phase("handshake", r.handshake_milliseconds / 1000);
        if (r.queue_milliseconds >= 0) metrics.time_request_phase("queue", r.queue_milliseconds / 1000);
        if (r.handling_milliseconds >= 0) metrics.time_request_phase("handling", r.handling_milliseconds / 1000);
    };
    std::optional<MetricsListener> metrics_listener;
    if (options.metrics_listen) {
        // The metrics listener serves the API handler made with true and passes count alone, so
        // its requests are counted but never journaled.
        metrics_listener.emplace(api_handler(api, true), options.policy, count);
        const int port = metrics_listener->bind(*options.metrics_listen);
        const std::string url = listen_url(options.metrics_listen->host, port, "http");
        std::cout << "Metrics on " << url << "/metrics" << std::endl;
        std::cout << "Operator's view on " << url << "/?view=operator" << std::endl;
    }
    // The front's wrapper around the API is used when one is given, else the plain API handler;
    // each request is journaled only when options.journal is set and is counted in every case.
    HttpsListener listener(certificates, options.policy, front.handler ? front.handler(api) : api_handler(api),
                           [&journal, &count, &options](const RequestRecord& r) {
                               if (options.journal) journal.write(r);
                               count(r);
                           });
    // bind returns the port in use, which the printed URL shows.
    const int port = listener.bind(options.listen);
    // Background work starts only after both binds succeeded, so a bind that throws leaves none of
    // it running.
    if (metrics_listener) metrics_listener->start();
    api.start_recomputation();
    health.start();
    std::cout << "Listening on " << listen_url(options.listen.host, port) << std::endl;
    const auto stop = [&listener, &metrics_listener, &front] {
        // The front's stopping hook runs first, then the metrics listener stops, then the main
        // one.
        if (front.stopping) front.stopping();
        if (metrics_listener) metrics_listener->stop();
        listener.stop();
    };
    const auto reload = [&certificates, &options] {
        // A renewed certificate takes effect with the next handshake; a broken one leaves the
        // one in use in place.
        try {
            certificates.reload();
            std::cerr << now_text() << " reloaded the certificate " << options.certificate.string() << std::endl;
        } catch (const std::exception& e) {
            std::cerr << now_text() << " kept the certificate in use: " << e.what() << std::endl;
        }
    };
    if (options.hangup_reloads) signals.start(stop, reload);
    else signals.start(stop);
    // run blocks until the listener stops; false becomes an exception naming its URL instead of
    // the return value 0.
    if (!listener.run()) throw std::runtime_error("the listener on " + listen_url(options.listen.host, port) + " failed");
    std::cerr << now_text() << " stopped: the requests in flight were answered" << std::endl;
    return 0;
}

}  // namespace pelorin::server
