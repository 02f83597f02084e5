/*
 * Turns one request's record into a single compact JSON line and appends it to the records file.
 * Each line is written under a lock, so lines from the event loops' threads do not mix.
 */
#include "tools/loadgen/load_records.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace pelorin::loadgen {
namespace {

// Keeps the fraction of a millisecond, as the latencies need it.
double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

}  // namespace

std::string record_line(const RequestRecord& r) {
    // ordered_json keeps the keys in the order written here. retry_after becomes null when the
    // reply named none.
    const nlohmann::ordered_json line = {
        {"worker", r.worker},
        {"behaviour", behaviour_name(r.behaviour)},
        {"call", call_name(r.call)},
        {"server", r.server},
        {"sent_ms", epoch_ms(r.reply.sent)},
        {"done_ms", epoch_ms(r.reply.done)},
        {"latency_ms", r.reply.latency_ms},
        {"status", r.reply.status},
        {"error", r.reply.error},
        {"retry_after", r.reply.retry_after ? nlohmann::ordered_json(r.reply.retry_after->count()) : nullptr},
        {"lease_id", r.note.lease_id},
        {"begin", r.note.begin},
        {"end", r.note.end},
        {"repeat", r.note.repeat},
        {"wrong", r.note.wrong},
        {"reply", r.reply.body},
    };
    // Compact output with no ASCII escaping. The replace handler puts U+FFFD for invalid UTF-8,
    // which a reply body may hold, instead of throwing.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

RecordWriter::RecordWriter(const std::filesystem::path& file) : file_(file) {
    if (file_.empty()) return;
    out_.open(file_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot write the records to " + file_.string());
}

void RecordWriter::write(const RequestRecord& record) {
    if (file_.empty()) return;
    // The line is built before taking the lock, so only the stream write is serialised.
    const std::string line = record_line(record);
    std::lock_guard lock(mutex_);
    out_ << line;
    if (!out_) throw std::runtime_error("cannot write the records to " + file_.string());
}

void RecordWriter::close() {
    if (file_.empty()) return;
    out_.close();
    if (!out_) throw std::runtime_error("cannot write the records to " + file_.string());
}

}  // namespace pelorin::loadgen
