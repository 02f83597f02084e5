// Hostile connections against the real server: idle sockets, silent and trickling TLS
// clients, endless headers, more requests than the handlers can take. None of them holds a
// handler thread or grows the server's memory, and a real client is served meanwhile.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/server/lease_calls.hpp"
#include "tests/server/raw_tls_client.hpp"
#include "tests/support/coordinator_process.hpp"
#include "tests/support/dev_coordinator_process.hpp"

namespace pelorin::test_support {
namespace {

using nlohmann::json;

// A TCP connection to the port that never sends a byte, from 127.0.0.1 or another loopback
// address.
struct IdleSocket {
    int fd = -1;
    explicit IdleSocket(int port, const std::string& from = "") {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && !from.empty()) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
                throw std::runtime_error("cannot bind to " + from);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~IdleSocket() { ::close(fd); }
};

// Resident memory of a process in KiB, from /proc.
long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Files a process holds open, from /proc.
long open_files(int pid) {
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    return static_cast<long>(std::distance(std::filesystem::directory_iterator(fds), {}));
}

bool is_error_object(const std::string& body) {
    const json doc = json::parse(body, nullptr, false);
    return doc.is_object() && doc.size() == 1 && doc.contains("error") && doc.at("error").is_string();
}

TEST(HostileConnections, IdleAndTricklingClientsBeyondTheThreadsLeaveARealClientServed) {
    CoordinatorProcess c;
    // Two handler threads against a hundred connections that never finish a request.
    serve_campaign(c, {"--threads", "2"});
    std::vector<std::unique_ptr<IdleSocket>> idle;
    for (int i = 0; i < 60; ++i) idle.push_back(std::make_unique<IdleSocket>(c.port()));
    std::vector<std::unique_ptr<RawTlsClient>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<RawTlsClient>(c.port(), c.ca_file()));
        ASSERT_TRUE(silent.back()->handshake_ok()) << i;
    }
    std::vector<std::unique_ptr<RawTlsClient>> tricklers;
    for (int i = 0; i < 20; ++i) tricklers.push_back(std::make_unique<RawTlsClient>(c.port(), c.ca_file()));
    std::atomic<bool> done{false};
    auto trickle = std::async(std::launch::async, [&] {
        const std::string request = "POST /api/v1/leases/acquire HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
        for (std::size_t at = 0; !done; ++at) {
            for (auto& t : tricklers) t->send(std::string(1, at < request.size() ? request[at] : 'x'));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // A worker registers, takes a lease and completes it meanwhile.
    const TestWorker w = register_test_worker(c);
    const HttpsReply lease = c.call("POST", "/api/v1/leases/acquire", kAcquireBody, w.token);
    EXPECT_EQ(lease.status, 200) << lease.body << lease.error;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.call("GET", "/healthz").status, 200) << i;
    done = true;
    trickle.get();
}

TEST(HostileConnections, OneAddressCannotTakeEveryConnection) {
    CoordinatorProcess c;
    serve_campaign(c, {});
    // 127.0.0.1 fills its share with sockets that send nothing; another address is served.
    std::vector<std::unique_ptr<IdleSocket>> idle;
    for (int i = 0; i < 256; ++i) idle.push_back(std::make_unique<IdleSocket>(c.port()));
    const HttpsReply refused = c.call("GET", "/healthz");
    EXPECT_EQ(refused.status, 0) << "a connection beyond the address's share was served";
    const HttpsReply other = https_call(c.port(), c.ca_file(), "GET", "/healthz", "", {}, 30000, "127.0.1.2");
    EXPECT_EQ(other.status, 200) << other.error;
    idle.clear();
    HttpsReply again;
    for (int i = 0; i < 50 && again.status != 200; ++i) {
        again = c.call("GET", "/healthz");
        if (again.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(again.status, 200) << "the share came back: " << again.error;
}

TEST(HostileConnections, TheConnectionsInAllFollowTheFileLimit) {
    CoordinatorProcess c;
    // 400 files, less 64 kept free and 2 for each database connection (4 handler threads and
    // 4 spares): 320 connections.
    c.launcher = {"/usr/bin/prlimit", "--nofile=400:400", "--"};
    serve_campaign(c, {"--threads", "4"});
    ASSERT_EQ(c.call("GET", "/healthz").status, 200);
    // From three addresses, so that no address's own share is what refuses them.
    std::vector<std::unique_ptr<IdleSocket>> idle;
    for (int i = 0; i < 360; ++i)
        idle.push_back(std::make_unique<IdleSocket>(c.port(), "127.0.1." + std::to_string(1 + i / 120)));
    // Those past the total are closed at once; the others wait for their handshake (5 s).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int closed = 0;
    for (const auto& s : idle) {
        pollfd ready{s->fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) == 1) ++closed;
    }
    EXPECT_EQ(closed, 40);
    EXPECT_TRUE(c.serving()) << c.journal();
}

TEST(HostileConnections, AServerOutOfFilesAcceptsAgainOnceSocketsClose) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open a pipe to probe memory: in a process out of files they
    // fail and report a fault that is not there.
    GTEST_SKIP() << "a process out of files cannot be checked under the sanitizers";
#endif
    CoordinatorProcess c;
    serve_campaign(c, {});
    ASSERT_EQ(c.call("GET", "/healthz").status, 200);
    // The file limit lowered while it serves, to a few files above those it holds: sockets
    // beyond that wait in the backlog while accept fails for want of a file.
    const std::string limit = std::to_string(open_files(c.pid()) + 8);
    const CommandResult lowered =
        run_program({"prlimit", "--pid", std::to_string(c.pid()), "--nofile=" + limit + ":" + limit},
                    c.folder() / "prlimit.out", c.folder() / "prlimit.out");
    ASSERT_EQ(lowered.status, 0) << lowered.out;
    std::vector<std::unique_ptr<IdleSocket>> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<IdleSocket>(c.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(c.serving()) << c.journal();
    // Once they close, the server takes connections again: a server that stopped accepting
    // at the first failure would never answer.
    idle.clear();
    HttpsReply again;
    for (int i = 0; i < 15 && again.status != 200; ++i)
        again = https_call(c.port(), c.ca_file(), "GET", "/healthz", "", {}, 2000);
    EXPECT_EQ(again.status, 200) << again.status << " " << again.body << again.error << "\n" << c.journal();
}

TEST(HostileConnections, EndlessHeadersAreCutAndTheServerStaysSmall) {
    std::signal(SIGPIPE, SIG_IGN);  // the server closes while the flood still writes
    CoordinatorProcess c;
    serve_campaign(c, {});
    ASSERT_EQ(c.call("GET", "/healthz").status, 200);
    const long before = resident_kib(c.pid());
    ASSERT_GT(before, 0);
    // Four clients, each offering 64 MiB of headers; a server that kept them would grow by 256 MiB.
    constexpr std::size_t kOffered = 64u << 20;
    std::vector<std::future<std::size_t>> floods;
    for (int i = 0; i < 4; ++i)
        floods.push_back(std::async(std::launch::async, [&] {
            RawTlsClient client(c.port(), c.ca_file());
            if (!client.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n")) return std::size_t{0};
            const std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
            std::size_t sent = 0;
            while (sent < kOffered && client.send(line)) sent += line.size();
            return sent;
        }));
    for (auto& f : floods) EXPECT_LT(f.get(), kOffered) << "a flood of headers was taken whole";
    const long after = resident_kib(c.pid());
    EXPECT_LT(after - before, 32 * 1024) << "resident memory grew from " << before << " KiB to " << after << " KiB";
    EXPECT_EQ(c.call("GET", "/healthz").status, 200);

    // Headers past the caps get their status and an error object.
    const struct {
        const char* what;
        std::string headers;
    } cases[] = {
        {"too many bytes", "X-Big: " + std::string(20 * 1024, 'a') + "\r\n"},
        {"too many headers", [] {
             std::string many;
             for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
             return many;
         }()},
    };
    for (const auto& k : cases) {
        RawTlsClient client(c.port(), c.ca_file());
        ASSERT_TRUE(client.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\n" + k.headers + "\r\n")) << k.what;
        const std::string reply = client.read_until_closed(10);
        EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << k.what << ": " << reply;
        EXPECT_TRUE(is_error_object(reply.substr(reply.find("\r\n\r\n") + 4))) << k.what << ": " << reply;
    }
}

TEST(HostileConnections, AFullQueueAnswers503WithRetryAfterAtOnce) {
    // One handler thread, held by stalled requests; the queue behind it fills, and the next
    // request is answered "later" at once instead of waiting.
    DevCoordinatorProcess d({"--threads", "1"});
    d.post_fault(R"({"path":"/healthz","count":1000,"action":"stall","seconds":60})");
    std::vector<std::future<HttpsReply>> held;
    for (int i = 0; i < 9; ++i)
        held.push_back(std::async(std::launch::async, [&] { return https_call(d.port(), d.ca_file(), "GET", "/healthz"); }));
    HttpsReply busy;
    for (int i = 0; i < 40 && busy.status != 503; ++i) busy = https_call(d.port(), d.ca_file(), "GET", "/healthz", "", {}, 1000);
    EXPECT_EQ(busy.status, 503) << busy.body << busy.error;
    EXPECT_TRUE(is_error_object(busy.body)) << busy.body;
    EXPECT_EQ(busy.retry_after, "5");
    // Stopping ends the stalls; every held request is answered (a probe may have taken the
    // place of one, which then heard "later").
    EXPECT_EQ(d.stop(), 0);
    for (auto& h : held) {
        const HttpsReply r = h.get();
        EXPECT_TRUE(r.status == 200 || r.status == 503) << r.status << " " << r.error;
    }
}

}  // namespace
}  // namespace pelorin::test_support
