/*
 * Runs many HTTPS requests at once for load generation through libcurl's multi interface. send
 * builds one heap Transfer per request, hands its easy handle to the multi handle and keeps the
 * Transfer in State::open. Nothing moves until poll is called, repeatedly: it drives the
 * transfers, takes the finished ones out of libcurl and out of open, and only then calls their
 * done callbacks. Those callbacks may call send again.
 */
#include "tools/loadgen/https_multi.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "client/retry_after.hpp"

namespace pelorin::loadgen {
namespace {

// Replies are capped as the worker caps them.
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

// Returning less than size * count makes libcurl abort the transfer with a write error. With
// 1048000 bytes held, a 1000-byte chunk exceeds the 576 left and ends the request. The min keeps
// the subtraction from wrapping.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (size * count > kMaxReplyBytes - std::min(body->size(), kMaxReplyBytes)) return 0;
    body->append(data, size * count);
    return size * count;
}

// "Retry-After: <value>\r\n", the name in any case.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    // libcurl passes one whole header line per call, CR LF included.
    static constexpr std::string_view kName = "retry-after:";
    const std::string_view line(data, size * count);
    if (line.size() > kName.size() &&
        std::equal(kName.begin(), kName.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        *static_cast<std::optional<std::chrono::seconds>*>(user) =
            parse_retry_after(value, std::chrono::system_clock::now());
    }
    // The full length is always returned; any other value would abort the transfer.
    return size * count;
}

}  // namespace

// libcurl keeps pointers into this struct (headers, error buffer, the local address, the reply
// fields) for the whole transfer. It therefore lives on the heap at a fixed address from send
// until poll collects it.
struct HttpsMulti::Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string local_address;  // CURLOPT_INTERFACE keeps the pointer until the transfer ends
    Done done;
    HttpReply reply;
    std::chrono::steady_clock::time_point started;
    char error[CURL_ERROR_SIZE] = {};
};

struct HttpsMulti::State {
    CURLM* multi = nullptr;
    std::unordered_set<Transfer*> open;  // owned here while in flight
};



// max_in_flight caps connections, not calls to send; libcurl queues requests beyond the cap.
HttpsMulti::HttpsMulti(std::filesystem::path ca_file, std::size_t max_in_flight, std::chrono::milliseconds timeout,
                       bool keep_connections)
    : state_(std::make_unique<State>()), ca_file_(std::move(ca_file)), timeout_(timeout),
      keep_connections_(keep_connections) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("cannot set up libcurl");
    state_->multi = curl_multi_init();
    if (state_->multi == nullptr) throw std::runtime_error("cannot set up libcurl's multi interface");
    curl_multi_setopt(state_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_in_flight));
}

// The done callbacks of abandoned requests are never called.
HttpsMulti::~HttpsMulti() {
    // Requests still in flight are abandoned.
    for (Transfer* t : state_->open) {
        curl_multi_remove_handle(state_->multi, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        delete t;
    }
    curl_multi_cleanup(state_->multi);
}

void HttpsMulti::send(const HttpRequest& request, Done done) {
    auto t = std::make_unique<Transfer>();
    t->done = std::move(done);
    t->easy = curl_easy_init();
    if (t->easy == nullptr) throw std::runtime_error("cannot make a libcurl handle");
    CURL* h = t->easy;
    const std::string url = "https://" + request.server + request.path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // COPYPOSTFIELDS makes libcurl copy the body, so `request` may go away once send returns.
    if (request.method != "GET") curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
    t->headers = curl_slist_append(t->headers, "Accept: application/json");
    if (!request.token.empty())
        t->headers = curl_slist_append(t->headers, ("Authorization: Bearer " + request.token).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "pelorin-loadgen");
    if (!request.source.empty()) {
        // The "host!" prefix makes libcurl bind the local end to that host or address rather than
        // to an interface name.
        t->local_address = "host!" + request.source;
        curl_easy_setopt(h, CURLOPT_INTERFACE, t->local_address.c_str());
    }
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A new TLS connection for every request, no session resumed: what the worker pays.
    if (!keep_connections_) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    // Off even when connections are kept, so each new connection pays a full handshake.
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t->reply.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t->reply.retry_after);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error);
    // Lets poll get the Transfer back from the finished easy handle.
    curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
    t->reply.sent = std::chrono::system_clock::now();
    t->started = std::chrono::steady_clock::now();
    // On failure the unique_ptr still owns the Transfer and frees it when the exception leaves
    // send.
    if (curl_multi_add_handle(state_->multi, h) != CURLM_OK) {
        curl_slist_free_all(t->headers);
        curl_easy_cleanup(h);
        throw std::runtime_error("cannot start a request to " + url);
    }
    // From here the raw pointer in `open` and in CURLOPT_PRIVATE is the only owner.
    state_->open.insert(t.release());
    ++in_flight_;
}

void HttpsMulti::poll(std::chrono::milliseconds wait) {
    int running = 0;
    // The first perform moves work already pending; the wait then sleeps up to `wait` for
    // activity, and the second perform acts on it.
    curl_multi_perform(state_->multi, &running);
    curl_multi_poll(state_->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(state_->multi, &running);
    // Finished transfers are collected first: their callbacks start new ones.
    std::vector<std::unique_ptr<Transfer>> finished;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(state_->multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &raw);
        // Ownership passes back to a unique_ptr, so the Transfer is freed after its callback runs.
        std::unique_ptr<Transfer> t(raw);
        state_->open.erase(raw);
        const CURLcode code = m->data.result;
        t->reply.done = std::chrono::system_clock::now();
        t->reply.latency_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t->started).count();
        // Any libcurl failure gives status 0 with a message, including a timeout and the abort
        // when a body passes the cap.
        if (code == CURLE_OK) {
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->reply.status);
        } else {
            t->reply.status = 0;
            t->reply.error = t->error[0] != '\0' ? t->error : curl_easy_strerror(code);
        }
        curl_multi_remove_handle(state_->multi, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        t->easy = nullptr;
        t->headers = nullptr;
        --in_flight_;
        finished.push_back(std::move(t));
    }
    // Callbacks run only after every message is read, so a send inside a callback does not touch
    // the multi handle while messages are being read. By then in_flight_ already counts the
    // finished requests as done.
    for (const auto& t : finished) t->done(t->reply);
}

}  // namespace pelorin::loadgen
