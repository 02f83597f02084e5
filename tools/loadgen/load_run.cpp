/*
 * Runs the load. run_load splits the workers among event loops, each driven on its own thread, and
 * afterwards merges their figures and tallies how each worker ended. A Loop keeps a min-heap of
 * timers and wakes the workers whose time has come. It turns each Step they return into a sleep,
 * an HTTPS request or an end, and between timers it polls its HttpsMulti. The completion callbacks
 * feed each reply back to its worker, write the record and count the figures. All loops share one
 * Shared: the records writer, the unit records and the run's three time marks, which are set
 * before any loop starts.
 */
#include "tools/loadgen/load_run.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "tools/loadgen/https_multi.hpp"
#include "tools/loadgen/latency_figures.hpp"
#include "tools/loadgen/limits.hpp"
#include "tools/loadgen/load_records.hpp"
#include "tools/loadgen/simulated_worker.hpp"

namespace pelorin::loadgen {
namespace {

// What the event loops share: the options, the records file and the units' records.
struct Shared {
    const LoadOptions& options;
    RecordWriter writer;
    UnitRecords records;
    Clock::time_point began;
    Clock::time_point measured_from;
    Clock::time_point deadline;
};

// One event loop: its share of the workers, their timers and their transfers.
class Loop {
public:
    Loop(Shared& shared, std::size_t max_in_flight)
        : shared_(shared),
          http_(shared.options.ca_file, max_in_flight, shared.options.request_timeout, shared.options.keep_connections) {}

    void add(std::unique_ptr<SimulatedWorker> worker, Clock::time_point start) {
        // The first timer is flagged so that run calls start rather than on_wake.
        timers_.push({start, workers_.size(), true});
        workers_.push_back(std::move(worker));
    }

    void run() {
        active_ = workers_.size();
        // Stops at the deadline even with transfers in flight; those get no more polls from this
        // loop.
        while (active_ > 0 && Clock::now() < shared_.deadline) {
            const Clock::time_point now = Clock::now();
            while (!timers_.empty() && timers_.top().at <= now) {
                const Timer t = timers_.top();
                timers_.pop();
                SimulatedWorker& w = *workers_[t.worker];
                carry_out(t.worker, t.first ? w.start(now) : w.on_wake(now));
            }
            auto wait = kPollInterval;
            if (!timers_.empty())
                wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(timers_.top().at - Clock::now()),
                                  std::chrono::milliseconds(0), kPollInterval);
            http_.poll(wait);
        }
    }

    const LatencyFigures& figures() const { return figures_; }
    const std::vector<std::unique_ptr<SimulatedWorker>>& workers() const { return workers_; }

private:
    struct Timer {
        Clock::time_point at;
        std::size_t worker;  // in this loop's list
        bool first;
        bool operator>(const Timer& o) const { return at > o.at; }
    };

    void carry_out(std::size_t index, Step step) {
        SimulatedWorker& w = *workers_[index];
        switch (step.kind) {
            case Step::Kind::done: --active_; return;
            case Step::Kind::sleep: timers_.push({step.until, index, false}); return;
            case Step::Kind::send: break;
        }
        // Requests go to the servers in turn, as a load balancer hands out new connections.
        const LoadOptions& options = shared_.options;
        // Each loop keeps its own counter, so the turn is per loop: with two servers, one loop's
        // requests alternate between them.
        const std::string& server = options.servers[next_server_++ % options.servers.size()];
        const StepNote note = w.note();
        const Call call = step.call;
        // Whether a request counts is settled when it is sent. A request sent during warm-up stays
        // out of the figures even if its reply comes later.
        const bool measured = Clock::now() >= shared_.measured_from;
        std::string source;
        if (options.loopback_networks)
            source = "127." + std::to_string(1 + w.id() / 256 % 255) + "." + std::to_string(w.id() % 256) + ".2";
        http_.send(HttpRequest{server, step.method, step.path, step.body, w.token(), source},
                   [this, index, &w, server, note, call, measured](const HttpReply& reply) {
                       const Step next = w.on_reply(reply, Clock::now());
                       RequestRecord record{w.id(), w.behaviour(), call, server, note, reply};
                       // acquire cleared the note before sending, so the note taken at send time
                       // is empty. After on_reply the note holds the granted lease.
                       if (call == Call::acquire) record.note = w.note();  // the lease it was granted
                       shared_.writer.write(record);
                       if (measured) figures_.add(call, reply.status, reply.latency_ms);
                       // carry_out only starts the next request or pushes a timer, because done
                       // runs from poll, so a chain of replies does not deepen the stack.
                       carry_out(index, next);
                   });
    }

    Shared& shared_;
    HttpsMulti http_;
    LatencyFigures figures_;
    std::vector<std::unique_ptr<SimulatedWorker>> workers_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::size_t active_ = 0;
    std::size_t next_server_ = 0;
};

}  // namespace

RunOutcome run_load(const LoadOptions& options) {
    const std::size_t threads = std::clamp<std::size_t>(
        options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency()), 1, options.workers);
    Shared shared{options, RecordWriter(options.records), UnitRecords{}, {}, {}, {}};
    std::vector<std::unique_ptr<Loop>> loops;
    for (std::size_t t = 0; t < threads; ++t)
        loops.push_back(std::make_unique<Loop>(shared, std::max<std::size_t>(1, options.max_in_flight / threads)));

    shared.began = Clock::now();
    shared.measured_from = shared.began + std::chrono::duration_cast<Clock::duration>(options.warmup);
    shared.deadline = shared.began + std::chrono::duration_cast<Clock::duration>(options.duration);
    const auto ramp = std::chrono::duration_cast<Clock::duration>(options.ramp);
    const std::vector<Behaviour> behaviours = assign_behaviours(options.mix, options.workers, options.seed);
    std::mt19937_64 rng(options.seed);
    for (std::size_t i = 0; i < options.workers; ++i)
        loops[i % threads]->add(std::make_unique<SimulatedWorker>(i, behaviours[i], options, shared.records, rng() | 1),
                                shared.began + ramp * static_cast<long>(i) / static_cast<long>(options.workers));

    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            try {
                loops[t]->run();
            } catch (...) {
                // Exceptions are kept per thread and rethrown only after every thread has joined;
                // the lowest-numbered loop's failure is the one rethrown.
                failures[t] = std::current_exception();
            }
        });
    for (std::thread& t : running) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    shared.writer.close();

    RunOutcome out;
    out.seconds = std::chrono::duration<double>(Clock::now() - shared.began).count();
    LatencyFigures figures;
    bool finished = true;
    for (const auto& loop : loops) {
        figures.merge(loop->figures());
        for (const auto& w : loop->workers()) {
            // A worker with no ending was still running when the time ran out.
            ++out.endings[w->ending().empty() ? "running" : w->ending()];
            finished = finished && !w->ending().empty();
        }
    }
    out.finished = finished;
    out.threads = threads;
    const double measured = std::chrono::duration<double>(Clock::now() - shared.measured_from).count();
    out.figures = figures.table(measured);
    return out;
}

}  // namespace pelorin::loadgen
