// The server's pieces without the network: the puzzle's bits, unit checksums, the request
// reader, the unit verdict of copies, the trust rule, the limits, times and addresses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/mix64.hpp"
#include "server/challenge_check.hpp"
#include "server/http_message.hpp"
#include "server/listen_address.hpp"
#include "server/network_ban.hpp"
#include "server/network_key.hpp"
#include "server/rate_limiter.hpp"
#include "server/recompute_budget.hpp"
#include "server/request_body.hpp"
#include "server/request_journal.hpp"
#include "server/shared_reads.hpp"
#include "server/store/bound_text.hpp"
#include "server/store/copies.hpp"
#include "server/store/unit_verdict.hpp"
#include "server/store/wide_math.hpp"
#include "server/trust_policy.hpp"
#include "server/trusted_proxies.hpp"
#include "server/unit_checksums.hpp"
#include "server/utc_time.hpp"
#include "wideint/decimal.hpp"
#include "wideint/text_forms.hpp"

namespace pelorin::server {
namespace {

// Parses a half-open range from decimal text. The end goes through parse_end_bound, so "2^128",
// which no U128 can hold, travels as end_is_2_128 beside a zero value.
UnitRange range_of(const char* begin, const char* end) {
    const EndBound e = parse_end_bound(end);
    return UnitRange{parse_u128(begin), e.value, e.end_is_2_128};
}

// Renders a range as "[begin, end)" for failure messages, printing 2^128 through the end flag
// rather than the zero value.
std::string text_of(const UnitRange& r) {
    return "[" + u128_to_decimal(r.begin) + ", " + end_to_decimal(r.end, r.end_is_2_128) + ")";
}

// Bits are counted from the first hex digit until the first set bit: "1abc" gives 3 because 1 is
// 0001, and "00f0" gives 4 + 4 = 8. The count also ends at any character that is not a zero digit,
// so "0x" gives the 4 of its "0" and an empty digest gives 0.
TEST(ServerPieces, LeadingZeroBitsOfADigest) {
    const struct {
        const char* hex;
        unsigned bits;
    } cases[] = {{"00f0", 8}, {"08", 4}, {"1abc", 3}, {"2", 2}, {"3", 2}, {"4", 1}, {"7", 1},
                 {"8", 0},    {"f", 0},  {"0000", 16}, {"", 0}, {"0x", 4}};
    for (const auto& c : cases) EXPECT_EQ(leading_zero_bits(c.hex), c.bits) << c.hex;
}

// The reference pair is built start by start with start_checksum. The ranges force add_u64 to
// carry into the high limb (past 2^64 and 2^65), one ends at 2^128 itself, and [7, 7) is empty, so
// both values must stay 0.
TEST(ServerPieces, UnitChecksumsMatchTheStartByStartSumAcrossLimbBoundaries) {
    const struct {
        const char* begin;
        const char* end;
    } cases[] = {
        {"1", "101"},
        {"18446744073709551611", "18446744073709551621"},  // 2^64 - 5 .. 2^64 + 5
        {"36893488147419103229", "36893488147419103234"},  // across 2^65
        {"340282366920938463463374607431768211449", "2^128"},
        {"7", "7"},
    };
    for (const auto& c : cases) {
        const UnitRange r = range_of(c.begin, c.end);
        std::uint64_t sum = 0;
        std::uint64_t xor_ = 0;
        U128 s = r.begin;
        // unit_size bounds the loop, and add_u64 steps the 128-bit start, carrying across the limb
        // boundary.
        for (std::uint64_t i = 0; i < unit_size(r); ++i, s = add_u64(s, 1)) {
            sum += start_checksum(s);
            xor_ ^= start_checksum(s);
        }
        const ChecksumPair got = unit_checksums(r);
        EXPECT_EQ(got.sum, sum) << text_of(r);
        EXPECT_EQ(got.xor_, xor_) << text_of(r);
        // In spans of every length, as the background recomputes: the same pair.
        for (std::uint64_t span = 1; span <= 4; ++span) {
            ChecksumPair spans;
            for (std::uint64_t done = 0; done < unit_size(r); done += span) {
                // std::min clips the final span. For example, 100 starts in spans of 3 end with a
                // span of 1 (33 × 3 + 1), so no start past the unit is counted.
                const ChecksumPair part = span_checksums(add_u64(r.begin, done), std::min(span, unit_size(r) - done));
                // The sum wraps modulo 2^64 and xor ignores order, so however the unit is split,
                // the combined pair must equal the whole.
                spans.sum += part.sum;
                spans.xor_ ^= part.xor_;
            }
            EXPECT_EQ(spans.sum, sum) << text_of(r) << " in spans of " << span;
            EXPECT_EQ(spans.xor_, xor_) << text_of(r) << " in spans of " << span;
        }
    }
    // The engine's known answer on [1, 101).
    EXPECT_EQ(unit_checksums(range_of("1", "101")).sum, 0xe2a5fa25472999f3ull);
    EXPECT_EQ(unit_checksums(range_of("1", "101")).xor_, 0xc0c53dd80785a299ull);
}

TEST(ServerPieces, TheRequestReaderIsStrict) {
    const struct {
        const char* body;
        const char* error;  // "" when accepted
    } cases[] = {
        {R"({"progress":"5"})", ""},
        {R"({"result":{"checked":"1","nested":[1,{"a":2}]}})", ""},
        {R"( {"a":1} )", ""},
        {"", "the request body is not JSON"},
        {"{", "the request body is not JSON"},
        {R"({"a":1,})", "the request body is not JSON"},
        {R"({'a':1})", "the request body is not JSON"},
        {R"({"a":1} /* note */)", "the request body is not JSON"},
        {R"({"a":NaN})", "the request body is not JSON"},
        {"{\"a\":\"\xff\"}", "the request body is not JSON"},
        {R"({"a":1}{"b":2})", "the request body is not JSON"},
        {R"([1,2])", "the request body is not a JSON object"},
        {R"("text")", "the request body is not a JSON object"},
        {R"({"a":1,"a":2})", "the request body names the member a twice"},
        {R"({"r":{"x":1,"x":1}})", "the request body names the member x twice"},
        {R"({"a":[[[[[[[[[[1]]]]]]]]]]})", "the request body nests too deeply"},
    };
    for (const auto& c : cases) {
        // A fresh error per case keeps a message from one case out of the next.
        std::string error;
        const auto doc = read_json_object(c.body, error);
        if (*c.error == '\0') {
            EXPECT_TRUE(doc) << c.body << ": " << error;
        } else {
            EXPECT_FALSE(doc) << c.body;
            // rfind at position 0 tests for a prefix, so the reader may append detail after the
            // expected message.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.body << ": " << error;
        }
    }
    // Ten nested arrays inside the object fail, while the four levels of the second case pass, so
    // the depth limit lies between them.
    std::string error;
    const auto doc = read_json_object(R"({"s":"x","n":2.5e+06,"b":true,"long":"abcdef"})", error);
    ASSERT_TRUE(doc);
    // An absent member yields an engaged empty string, not a failure. A wrong type or a value over
    // the byte limit yields nothing and sets error.
    EXPECT_EQ(string_member(*doc, "s", 10, error), "x");
    EXPECT_EQ(string_member(*doc, "absent", 10, error), "");
    EXPECT_FALSE(string_member(*doc, "n", 10, error));
    EXPECT_EQ(error, "member n must be a string");
    EXPECT_FALSE(string_member(*doc, "long", 5, error));
    EXPECT_EQ(error, "member long is longer than 5 bytes");
    // 2.5e+06 reads as a double. An absent member gives 0.0, and a boolean gives nothing.
    EXPECT_EQ(number_member(*doc, "n", error), 2.5e6);
    EXPECT_EQ(number_member(*doc, "absent", error), 0.0);
    EXPECT_FALSE(number_member(*doc, "b", error));
}

// Compared members of a result: the fixed table's counters and the given checksum.
std::string copy_of(std::uint64_t checksum, const char* proof_hash = "p", const char* steps = "100") {
    // Only checksum_sum, proof_hash and steps vary between calls, so each test sets exactly what
    // differs between two copies.
    return comparable_text(nlohmann::ordered_json{{"checked", "10"},     {"checksum_sum", checksum}, {"checksum_xor", 3},
                                          {"valid", true},       {"proof_hash", proof_hash}, {"steps", steps},
                                          {"elapsed_seconds", 9.5}});
}

// Steps count only between copies with the same proof_hash: 100 against 101 under "p" disagree,
// while "p" against "q" agree despite the steps.
TEST(ServerPieces, CopiesAgreeOnWhatDoesNotDependOnTheBackend) {
    EXPECT_TRUE(copies_agree(copy_of(1), copy_of(1)));
    EXPECT_FALSE(copies_agree(copy_of(1), copy_of(2)));
    EXPECT_FALSE(copies_agree(copy_of(1), copy_of(1, "p", "101"))) << "same table: steps count";
    EXPECT_TRUE(copies_agree(copy_of(1, "p"), copy_of(1, "q", "101"))) << "other table: steps do not count";
    EXPECT_EQ(copy_of(1).find("elapsed_seconds"), std::string::npos) << "times are never compared";
}

// The helpers below build one established worker's result each, then change one mark at a time to
// show which differences the verdict weighs. The 3 passed to weigh_unit matches the three
// differing answers or three refusals that set a unit aside here.
TEST(ServerPieces, AUnitIsWeighedByItsCopies) {
    using S = ResultStatus;
    // A result of `worker` on a machine and network of its own, from an established worker.
    const auto r = [](std::int64_t id, const char* worker, std::uint64_t checksum, bool confirm = false,
                      S status = S::pending) {
        // By default each worker has its own hardware hash and one network named after it. Two
        // workers are therefore independent unless a case makes them share a mark.
        WeighedResult w;
        w.id = id;
        w.worker_id = worker;
        w.status = status;
        w.needs_confirmation = confirm;
        w.comparable = copy_of(checksum);
        // passed follows the status here; only outvoted overrides it.
        w.passed = status != S::rejected;
        w.worker = WorkerMarks{worker, std::string("hardware of ") + worker, {std::string("network of ") + worker}};
        return w;
    };
    const auto outvoted = [&](std::int64_t id, const char* worker, std::uint64_t checksum) {
        // A result refused after being outvoted that still passed its own checks. Because passed
        // stays true, the verdict can restore it once the results that outvoted it are gone.
        WeighedResult w = r(id, worker, checksum, true, S::rejected);
        w.passed = true;
        return w;
    };
    const auto on_network = [&](WeighedResult w, const char* network) {
        // Adds a second network, so a shared name links two workers while each keeps its own
        // network as well.
        w.worker.networks.push_back(network);
        return w;
    };
    const auto on_machine = [&](WeighedResult w, const char* hardware) {
        // Replacing the hardware hash lets two workers share a machine while their networks stay
        // apart.
        w.worker.hardware_hash = hardware;
        return w;
    };
    const auto throwaway = [&](WeighedResult w) {
        // Such a result does not count toward setting the unit aside: three throwaway
        // disagreements leave it pending, and three throwaway refusals leave it open.
        w.counts_for_set_aside = false;
        return w;
    };
    const auto waiting = [&](std::int64_t id, const char* worker, std::uint64_t checksum) {
        WeighedResult w = r(id, worker, checksum);
        // A result still awaiting its checksums. It keeps even a trusted unit pending, and it
        // neither validates nor outvotes.
        w.awaits_checksums = true;
        return w;
    };
    const struct {
        const char* what;
        std::vector<WeighedResult> results;
        UnitState state;
        std::int64_t canonical;
        std::vector<std::int64_t> outvoted;
        bool newest_disagrees;  // the last result is a copy that agrees with none before it
        bool copied;            // validated by independent workers' agreement
    } cases[] = {
        {"nothing yet", {}, UnitState::open, 0, {}, false, false},
        {"one trusted result", {r(1, "a", 5)}, UnitState::validated, 1, {}, false, false},
        {"one result to confirm", {r(1, "a", 5, true)}, UnitState::pending, 0, {}, false, false},
        {"two agreeing workers", {r(1, "a", 5, true), r(2, "b", 5, true)}, UnitState::validated, 1, {}, false, true},
        {"one worker twice is no copy", {r(1, "a", 5, true), r(2, "a", 5, true)}, UnitState::pending, 0, {}, false, false},
        {"two workers on one network are no copy",
         {on_network(r(1, "a", 5, true), "n"), on_network(r(2, "b", 5, true), "n")}, UnitState::pending, 0, {}, false,
         false},
        {"two workers on one machine are no copy",
         {on_machine(r(1, "a", 5, true), "m"), on_machine(r(2, "b", 5, true), "m")}, UnitState::pending, 0, {}, false,
         false},
        {"partners agreeing against an independent worker settle nothing",
         {r(1, "h", 5, true), on_network(r(2, "a", 6, true), "n"), on_network(r(3, "b", 6, true), "n")},
         UnitState::pending, 0, {}, false, false},
        {"a trusted partner's agreement validates without a copy",
         {on_machine(r(1, "a", 5, true), "m"), on_machine(r(2, "b", 5), "m")}, UnitState::validated, 1, {}, false, false},
        {"a mismatch waits for a third", {r(1, "a", 5, true), r(2, "b", 6)}, UnitState::pending, 0, {}, true, false},
        {"the third settles it", {r(1, "a", 5, true), r(2, "b", 6), r(3, "c", 5)}, UnitState::validated, 1, {2}, false,
         true},
        {"the third agrees with the second", {r(1, "a", 5, true), r(2, "b", 6), r(3, "c", 6)}, UnitState::validated, 2,
         {1}, false, true},
        {"three answers", {r(1, "a", 5, true), r(2, "b", 6), r(3, "c", 7)}, UnitState::set_aside, 0, {}, true, false},
        {"three answers of new workers wait for more",
         {throwaway(r(1, "a", 5, true)), throwaway(r(2, "b", 6)), throwaway(r(3, "c", 7))}, UnitState::pending, 0, {},
         true, false},
        {"an outvoted result stands again when its outvoters are gone", {r(1, "a", 5, true), outvoted(2, "b", 6)},
         UnitState::pending, 0, {}, true, false},
        {"an outvoted result stays outvoted while its outvoters stand",
         {r(1, "a", 5, true), outvoted(2, "b", 6), r(3, "c", 5)}, UnitState::validated, 1, {2}, false, true},
        {"a refused newest result is no mismatch", {r(1, "a", 5, true), r(2, "b", 6, false, S::rejected)},
         UnitState::pending, 0, {}, false, false},
        {"refused results reopen", {r(1, "a", 5, false, S::rejected)}, UnitState::open, 0, {}, false, false},
        {"three refused", {r(1, "a", 5, false, S::rejected), r(2, "a", 5, false, S::rejected),
                           r(3, "b", 5, false, S::rejected)},
         UnitState::set_aside, 0, {}, false, false},
        {"three throwaway refusals count for nothing",
         {throwaway(r(1, "a", 5, false, S::rejected)), throwaway(r(2, "b", 5, false, S::rejected)),
          throwaway(r(3, "c", 5, false, S::rejected))},
         UnitState::open, 0, {}, false, false},
        {"set aside results do not count", {r(1, "a", 5, false, S::invalidated)}, UnitState::open, 0, {}, false, false},
        {"a trusted result waiting for its checksums keeps the unit pending", {waiting(1, "a", 5)}, UnitState::pending,
         0, {}, false, false},
        {"waiting copies neither validate nor outvote", {r(1, "a", 5, true), waiting(2, "b", 5), waiting(3, "c", 6)},
         UnitState::pending, 0, {}, false, false},
        {"checked copies validate beside a waiting one", {waiting(1, "a", 6), r(2, "b", 5, true), r(3, "c", 5, true)},
         UnitState::validated, 2, {}, false, true},
    };
    // As an example, "the third settles it": results 1 and 3 agree on checksum 5 from independent
    // workers, so 1 is canonical, copied is true, 2 is outvoted and its worker b is faulty.
    for (const auto& c : cases) {
        const UnitVerdict v = weigh_unit(c.results, 3);
        EXPECT_EQ(v.state, c.state) << c.what << ": " << unit_state_name(v.state);
        EXPECT_EQ(v.canonical, c.canonical) << c.what;
        EXPECT_EQ(v.outvoted, c.outvoted) << c.what;
        EXPECT_EQ(v.newest_disagrees, c.newest_disagrees) << c.what;
        EXPECT_EQ(v.copied, c.copied) << c.what;
        if (!c.outvoted.empty()) {
            // Ids 1 and 2 are the only outvoted ids in these cases: id 1 belongs to worker a and
            // id 2 to worker b.
            EXPECT_EQ(v.faulty_workers, std::vector<std::string>{c.outvoted == std::vector<std::int64_t>{1} ? "a" : "b"})
                << c.what;
        }
    }
}

TEST(ServerPieces, NetworksAreComparedByTheOperatorsPrefixes) {
    const NetworkPrefixes standard;
    NetworkPrefixes wide, off;
    ASSERT_TRUE(parse_network_prefixes("16,48", wide));
    ASSERT_TRUE(parse_network_prefixes("off", off));
    const struct {
        const char* a;
        const char* b;
        const NetworkPrefixes& prefixes;
        bool same;
    } cases[] = {
        {"127.0.1.2", "127.0.1.200", standard, true},
        {"127.0.1.2", "127.0.2.2", standard, false},
        {"127.0.1.2", "127.0.2.2", wide, true},
        {"::ffff:198.51.100.7", "198.51.100.9", standard, true},
        {"2001:db8:1:2::5", "2001:db8:1:2:ffff::1", standard, true},
        {"2001:db8:1:2::5", "2001:db8:1:3::5", standard, false},
        {"2001:db8:1:2::5", "2001:db8:1:3::5", wide, true},
        {"not an address", "not an address", standard, true},
        {"not an address", "another text", standard, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(network_key(c.a, c.prefixes) == network_key(c.b, c.prefixes), c.same)
            << c.a << " and " << c.b << ": " << network_key(c.a, c.prefixes) << " / " << network_key(c.b, c.prefixes);
    EXPECT_EQ(network_key("127.0.1.2", standard), "4:127.0.1.0/24");
    EXPECT_EQ(network_key("127.0.1.2", off), "") << "networks not compared";
    // The list must be exactly two numbers, the IPv4 prefix at most 32 and the IPv6 prefix at most
    // 128. Empty, single, trailing-comma, non-numeric and three-part lists are refused.
    for (const char* bad : {"", "24", "24,", "33,64", "24,129", "a,b", "24,64,1"}) {
        NetworkPrefixes p;
        EXPECT_FALSE(parse_network_prefixes(bad, p)) << bad;
    }
}

TEST(ServerPieces, BannedNetworksAreWrittenOneWayAndHoldTheirAddresses) {
    const struct {
        const char* written;
        const char* canonical;
    } forms[] = {
        {"203.0.113.77/24", "203.0.113.0/24"}, {"10.1.2.3/8", "10.0.0.0/8"},    {"198.51.100.9/32", "198.51.100.9/32"},
        {"0.0.0.0/0", "0.0.0.0/0"},            {"2001:db8:1:2::9/48", "2001:db8:1::/48"}, {"2001:DB8::1/128", "2001:db8::1/128"},
    };
    for (const auto& f : forms) EXPECT_EQ(canonical_network(f.written), f.canonical) << f.written;
    for (const char* bad : {"203.0.113.0", "203.0.113/24", "203.0.113.0/33", "2001:db8::/129", "a/8", "1.2.3.4/", "1.2.3.4/2x",
                            "/24", "1.2.3.4/0024"})
        EXPECT_THROW(canonical_network(bad), std::invalid_argument) << bad;
    const struct {
        const char* address;
        const char* network;
        bool in;
    } cases[] = {
        {"203.0.113.200", "203.0.113.0/24", true},  {"203.0.114.1", "203.0.113.0/24", false},
        {"::ffff:203.0.113.5", "203.0.113.0/24", true},  // an IPv4-mapped address is its IPv4 address
        {"2001:db8:1:ffff::1", "2001:db8:1::/48", true}, {"2001:db8:2::1", "2001:db8:1::/48", false},
        {"203.0.113.5", "2001:db8::/32", false},        {"not an address", "0.0.0.0/0", false},
        {"8.8.8.8", "0.0.0.0/0", true},
    };
    for (const auto& k : cases) EXPECT_EQ(in_network(k.address, k.network), k.in) << k.address << " in " << k.network;
}

TEST(ServerPieces, WhichResultsAreCopied) {
    TrustPolicy policy;  // 10 new results, a share of 0.05, results 3 times too fast copied
    // validated_since_fault is compared with the policy's 10 new results. lease_rate defaults to
    // 0, so only the cases that name it supply a lease rate.
    const auto context = [](std::int64_t validated, std::int64_t elapsed_ms, double benchmark, double lease_rate = 0) {
        CompletionContext c;
        c.validated_since_fault = validated;
        c.elapsed_ms = elapsed_ms;
        c.benchmark_starts_per_second = benchmark;
        c.lease_starts_per_second = lease_rate;
        return c;
    };
    const std::uint64_t unit = 1'000'000;  // a second at 1e6 starts/s
    const struct {
        const char* what;
        CompletionContext context;
        double draw;
        bool copied;
    } cases[] = {
        {"a new worker", context(9, 5000, 1e6), 0.9, true},
        {"a trusted worker", context(10, 5000, 1e6), 0.9, false},
        {"the random share", context(10, 5000, 1e6), 0.04, true},
        {"just above the share", context(10, 5000, 1e6), 0.05, false},
        {"over three times as fast as its benchmark", context(10, 333, 1e6), 0.9, true},
        {"three times as fast as its benchmark", context(10, 334, 1e6), 0.9, false},
        {"no benchmark: the lease's rate", context(10, 100, 0, 1e6), 0.9, true},
        {"no rate at all", context(10, 5000, 0), 0.9, true},
    };
    // Trace of the speed cases: 1e6 starts at a benchmark of 1e6 starts/s should take 1000 ms, a
    // third of which is 333.3 ms. So 333 ms is copied and 334 ms is not. Without a benchmark the
    // lease rate stands in (100 ms against 1000 ms), and with neither rate the result is copied. A
    // draw of 0.04 falls inside the 0.05 share, while 0.05 does not.
    for (const auto& c : cases) EXPECT_EQ(needs_confirmation(policy, c.context, unit, c.draw), c.copied) << c.what;
    // A claimed rate beyond any machine counts as the cap (1e12 starts/s): 2^40 starts take it
    // 1.1 s, so 300 ms is over three times too fast, whatever the worker claimed.
    const std::uint64_t big = std::uint64_t{1} << 40;
    EXPECT_TRUE(needs_confirmation(policy, context(10, 300, 1e15), big, 0.9)) << "a benchmark of 1e15";
    EXPECT_TRUE(needs_confirmation(policy, context(10, 300, 0, 1e18), big, 0.9)) << "a lease rate of 1e18";
    // 2^40 starts at the 1e12 cap take about 1100 ms, a third of which is about 367 ms. So 400 ms
    // passes while 300 ms does not.
    EXPECT_FALSE(needs_confirmation(policy, context(10, 400, 1e15), big, 0.9)) << "within three times the cap";
    const TrustPolicy off = development_policy().trust;
    EXPECT_FALSE(needs_confirmation(off, context(0, 1, 0), unit, 0.0)) << "the development coordinator copies nothing";
}

TEST(ServerPieces, RateLimitsHoldAMinutesWorth) {
    // Three takes per key return 0, and the fourth returns a wait of 1 to 20, 20 being a minute
    // split among three. A limit of 0 never refuses.
    RateLimiter limiter(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("a"), 0) << i;
    const int wait = limiter.take("a");
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 20);
    EXPECT_EQ(limiter.take("b"), 0) << "each key has its own bucket";
    RateLimiter unlimited(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(unlimited.take("a"), 0);
}

TEST(ServerPieces, TheRecomputeBudgetSavesUpAndSpends) {
    constexpr double kRate = 1e9;  // starts per second of one core
    constexpr std::uint64_t kAny = UINT64_MAX;
    // A negative saving rate means no limit: take grants any size, and take_span hands out one
    // core-second, kRate starts. A rate of 0 grants nothing, and until_span reports the largest
    // duration because no span will ever come.
    RecomputeBudget all(-1, kRate);
    EXPECT_TRUE(all.take(std::uint64_t{1} << 62)) << "every unit at once, whatever its size";
    EXPECT_EQ(all.take_span(kAny), 1'000'000'000u) << "spans of a core-second";
    RecomputeBudget off(0, kRate);
    EXPECT_FALSE(off.take(1));
    EXPECT_EQ(off.take_span(kAny), 0u);
    EXPECT_EQ(off.until_span(kAny), std::chrono::milliseconds::max());

    // A budget that saves up next to nothing: the first savings (a burst of a core's
    // seconds) go, then nothing comes back.
    RecomputeBudget scarce(1e-9, kRate);
    // 4e9 starts is four core-seconds at kRate. It is refused without being charged, since 2e9 is
    // granted right after, so the burst lies between two and four core-seconds.
    EXPECT_FALSE(scarce.take(4'000'000'000)) << "over the time a complete may wait";
    int granted = 0;
    while (scarce.take(2'000'000'000) && granted < 1000) ++granted;
    EXPECT_GT(granted, 0);
    EXPECT_LT(granted, 1000);
    EXPECT_FALSE(scarce.take(1'000'000'000));
    EXPECT_EQ(scarce.take_span(kAny), 0u) << "a span waits for its whole cost";
    EXPECT_GT(scarce.until_span(kAny), std::chrono::milliseconds(0));
    // Spending less than charged gives the rest back: a whole span, then a short one.
    scarce.spent(2'000'000'000, 0, 0.0);
    EXPECT_EQ(scarce.take_span(kAny), 1'000'000'000u);
    EXPECT_EQ(scarce.take_span(5), 5u) << "a span never passes the starts left";
    // The wait is cost divided by savings: 1e9 starts is one core-second, which at 1e-9 cores
    // saved per second takes 1e9 seconds.
    EXPECT_DOUBLE_EQ(scarce.wait_seconds(1'000'000'000), 1e9) << "a second of a core at a billionth of a core";
}

TEST(ServerPieces, SharedReadsReadOncePerKeyAndServeTheLastValueWhileOneReadsAgain) {
    using namespace std::chrono_literals;
    // Values live 50 ms. The slow-read test below shows the second argument as a multiple of the
    // read's own time.
    SharedReads<int> reads(50ms, 1, 8);
    std::atomic<int> count{0};
    // Callers of a key never read wait for the one read.
    std::vector<std::future<int>> first;
    // Six callers start together while the one read sleeps 30 ms, so all of them arrive during it.
    // count stays 1 and every caller gets 1.
    for (int i = 0; i < 6; ++i)
        first.push_back(std::async(std::launch::async, [&] {
            return reads.get("k", [&] {
                std::this_thread::sleep_for(30ms);
                return ++count;
            });
        }));
    for (auto& f : first) EXPECT_EQ(f.get(), 1);
    EXPECT_EQ(count.load(), 1);
    EXPECT_EQ(reads.get("other", [] { return 7; }), 7) << "each key reads for itself";

    // Past its lifetime one caller reads again; meanwhile the others get the last value.
    std::this_thread::sleep_for(80ms);
    // started and release hold the refreshing read open, so the next get is known to run while
    // that read is in progress.
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    auto again = std::async(std::launch::async, [&] {
        return reads.get("k", [&] {
            started.set_value();
            released.wait();
            return 2;
        });
    });
    started.get_future().wait();
    // This caller must not run its own reader, or -1 would show. Instead it gets the older 1 at
    // once.
    EXPECT_EQ(reads.get("k", [] { return -1; }), 1);
    release.set_value();
    EXPECT_EQ(again.get(), 2);
    // Once the refresh finishes, its 2 replaces the old value for later callers.
    EXPECT_EQ(reads.get("k", [] { return -1; }), 2);

    // A failed read fails its caller alone and is tried again by the next.
    std::this_thread::sleep_for(80ms);
    // The exception reaches only this caller and nothing is stored, so the next get reads again
    // and returns 3.
    EXPECT_THROW(reads.get("k", []() -> int { throw std::runtime_error("database gone"); }), std::runtime_error);
    EXPECT_EQ(reads.get("k", [] { return 3; }), 3);
}

TEST(ServerPieces, ASlowSharedReadIsKeptInProportionToItsCost) {
    using namespace std::chrono_literals;
    // A 1 ms lifetime stretched to 100 times the read's cost: a 20 ms read is kept for about 2 s.
    // A second get 50 ms later therefore returns 1 without reading, and count stays 1.
    SharedReads<int> reads(1ms, 100, 8);
    int count = 0;
    const auto slow = [&] {
        std::this_thread::sleep_for(20ms);
        return ++count;
    };
    EXPECT_EQ(reads.get("k", slow), 1);
    std::this_thread::sleep_for(50ms);  // past the lifetime, well within 100 times the read
    EXPECT_EQ(reads.get("k", slow), 1);
    EXPECT_EQ(count, 1);
}

TEST(ServerPieces, AForwardedAddressIsBelievedOnlyFromATrustedProxy) {
    // A proxy entry is a CIDR network or a single address. A prefix past the family's width, a
    // host name, a dangling slash and empty text all throw invalid_argument.
    TrustedProxies proxies;
    proxies.add("10.0.0.0/8");
    proxies.add("2001:db8::1");
    for (const char* bad : {"10.0.0.0/33", "proxy.example", "10.0.0.0/", "2001:db8::/129", ""})
        EXPECT_THROW(TrustedProxies().add(bad), std::invalid_argument) << bad;
    const struct {
        const char* peer;
        std::vector<std::string> forwarded_for;
        const char* client;
    } cases[] = {
        {"203.0.113.9", {"198.51.100.7"}, "203.0.113.9"},        // not a proxy: the header is the client's own text
        {"10.1.2.3", {}, "10.1.2.3"},                            // a proxy that sent none
        {"10.1.2.3", {"198.51.100.7"}, "198.51.100.7"},
        {"10.1.2.3", {"1.1.1.1, 198.51.100.7"}, "198.51.100.7"},  // the nearest hop; the client may write the rest
        {"10.1.2.3", {"198.51.100.7, 10.9.9.9"}, "198.51.100.7"},  // through a second trusted proxy
        {"10.1.2.3", {"198.51.100.7", "10.9.9.9"}, "198.51.100.7"},  // as separate headers
        {"2001:db8::1", {"2001:db8:5::7"}, "2001:db8:5::7"},
        {"2001:db8::2", {"198.51.100.7"}, "2001:db8::2"},         // only the one address is trusted
        {"10.1.2.3", {"not-an-address"}, "10.1.2.3"},
        {"10.1.2.3", {"10.9.9.9"}, "10.1.2.3"},                   // nothing but proxies
    };
    // Forwarded values are believed only when the peer is trusted. The hops are read from the
    // right across all header values in order, trusted proxies are skipped, and the first other
    // address is returned. An unparsable hop, or a list holding only proxies, falls back to the
    // peer.
    for (const auto& c : cases)
        EXPECT_EQ(proxies.client_address(c.peer, c.forwarded_for), c.client)
            << c.peer << " with " << testing::PrintToString(c.forwarded_for);
}

TEST(ServerPieces, TimesAddressesBoundsAndCounts) {
    // utc_text takes milliseconds since the Unix epoch, and its second argument adds the
    // millisecond part. parse_utc accepts a full time, a time without seconds or a date alone, and
    // it refuses an impossible month, day or hour and a blank in place of T.
    EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_text(1797256831250, true), "2026-12-14T14:00:31.250Z");
    EXPECT_EQ(parse_utc("2026-12-14T14:00:31Z"), 1797256831000);
    EXPECT_EQ(parse_utc("2026-12-14T14:00Z"), 1797256800000);
    EXPECT_EQ(parse_utc("2026-12-14"), 1797206400000);
    for (const char* bad : {"2026-13-01", "2026-02-30", "yesterday", "2026-12-15T25:00Z", "2026-12-15 14:00"})
        EXPECT_THROW(parse_utc(bad), std::invalid_argument) << bad;

    const struct {
        const char* text;
        const char* host;
        int port;
    } addresses[] = {{"0.0.0.0:443", "0.0.0.0", 443}, {"[::]:8443", "::", 8443}, {"localhost:0", "localhost", 0}};
    // A listen address needs both host and port. IPv6 hosts come in brackets, port 0 is allowed
    // and 65536 is not, and an unbracketed host containing a colon is refused.
    for (const auto& a : addresses) {
        const ListenAddress got = parse_listen_address(a.text);
        EXPECT_EQ(got.host, a.host) << a.text;
        EXPECT_EQ(got.port, a.port) << a.text;
    }
    for (const char* bad : {"443", "host:", ":443", "host:65536", "[::1:443", "a:b:443"})
        EXPECT_THROW(parse_listen_address(bad), std::invalid_argument) << bad;
    // listen_url puts IPv6 hosts back in brackets behind the https scheme.
    EXPECT_EQ(listen_url("::1", 5), "https://[::1]:5");

    // Request targets as the handlers see them: the order given, names and values decoded, a
    // bad escape kept as sent, '+' a blank in the query only.
    EXPECT_EQ(parse_query("hours=1&campaign=m%61in&hours=2&flag&=x&&a+b=c%2"),
              (QueryParams{{"hours", "1"}, {"campaign", "main"}, {"hours", "2"}, {"flag", ""}, {"", "x"}, {"a b", "c%2"}}));
    // Outside the query, '+' stays as it is. %2F decodes to '/', while %zz and a lone % are kept
    // as sent.
    EXPECT_EQ(percent_decode("/a+b%2Fc%zz%", false), "/a+b/c%zz%");

    // Bounds are written as 39 zero-padded digits, the width of 2^128, so text order matches
    // numeric order: the largest U128 sorts below 2^128. Text of another width, such as "12",
    // throws.
    EXPECT_EQ(bound_text(U128{5, 0}), "000000000000000000000000000000000000005");
    EXPECT_EQ(bound_text(U128{}, true), "340282366920938463463374607431768211456");
    EXPECT_LT(bound_text(U128{~0ull, ~0ull}), bound_text(U128{}, true));
    EXPECT_TRUE(bound_from_text(bound_text(U128{}, true)).is_2_128);
    EXPECT_THROW(bound_from_text("12"), std::runtime_error);

    // units_in rounds up. 2^128 / 3 is ...485.33, so the partial last unit makes ...486, and an
    // empty range has 0 units.
    EXPECT_EQ(units_in(range_of("0", "2^128"), 1), "340282366920938463463374607431768211456");
    EXPECT_EQ(units_in(range_of("0", "2^128"), 3), "113427455640312821154458202477256070486");
    EXPECT_EQ(units_in(range_of("10", "10"), 3), "0");
    // (2^62, 2^64 - 1, 0) is the full product 2^126 - 2^62, well beyond 64 bits. (3, 5, 2) gives
    // 12, which is 2 × 5 + 2.
    EXPECT_EQ(starts_in_units(0, 5, 0), "0");
    EXPECT_EQ(starts_in_units(3, 5, 2), "12");
    EXPECT_EQ(starts_in_units(std::int64_t{1} << 62, ~0ull, 0), "85070591730234615861231965839514664960");

    // Starts by state and the decimal arithmetic behind them, against 128-bit integers.
    EXPECT_EQ(range_starts(range_of("0", "2^128")), "340282366920938463463374607431768211456");
    EXPECT_EQ(range_starts(range_of("7", "7")), "0");
    // 2500 in units of 1000 leaves a last unit of 500. A range that divides evenly, such as 2^128
    // by 2^63, reports a full unit, not 0.
    EXPECT_EQ(last_unit_size(range_of("0", "2500"), 1000), 500u);
    EXPECT_EQ(last_unit_size(range_of("0", "2^128"), std::uint64_t{1} << 63), std::uint64_t{1} << 63);
    EXPECT_EQ(decimal_difference("340282366920938463463374607431768211456", "1"),
              "340282366920938463463374607431768211455");
    EXPECT_EQ(decimal_sum("340282366920938463463374607431768211455", "1"), "340282366920938463463374607431768211456");
    // A negative result throws logic_error, which is why the loop below swaps to keep a ≥ b.
    EXPECT_THROW(decimal_difference("99", "100"), std::logic_error);
    std::mt19937_64 random(20261211);
    for (int i = 0; i < 200; ++i) {
        // Shifting by i % 64 varies the high part's width, so a spans roughly 64 to 127 bits and b
        // up to 64 bits. Sums and differences thus cross many digit lengths.
        unsigned __int128 a = (static_cast<unsigned __int128>(random() >> (i % 64)) << 63) | random();
        unsigned __int128 b = random() >> (i % 64);
        if (a < b) std::swap(a, b);
        const auto text = [](unsigned __int128 v) { return u128_to_decimal(U128{static_cast<std::uint64_t>(v),
                                                                                 static_cast<std::uint64_t>(v >> 64)}); };
        EXPECT_EQ(decimal_sum(text(a), text(b)), text(a + b)) << text(a) << " + " << text(b) << " (seed 20261211)";
        EXPECT_EQ(decimal_difference(text(a), text(b)), text(a - b)) << text(a) << " - " << text(b);
        EXPECT_EQ(decimal_compare(text(a), text(b)), a < b ? -1 : a > b ? 1 : 0) << text(a) << " vs " << text(b);
    }
    // Over 2500 starts in units of 1000, the counts are one leased, one validated and one set
    // aside. Because the last unit is the one set aside, it contributes its 500 starts and the
    // other two 1000 each, summing to 2500.
    CampaignFigures c;
    c.range = range_of("0", "2500");
    c.unit_size = 1000;
    c.units = UnitCounts{0, 1, 0, 1, 1};  // open, leased, pending, validated, set aside
    c.last_unit_state = UnitState::set_aside;
    const StartsByState by_state = starts_by_state(c);
    EXPECT_EQ(by_state.validated, "1000");
    EXPECT_EQ(by_state.leased, "1000");
    EXPECT_EQ(by_state.set_aside, "500") << "the shorter last unit is the one set aside";
    EXPECT_EQ(by_state.open, "0");
    EXPECT_EQ(by_state.total, "2500");

    // The path holds a space and a newline, which journal_line percent-escapes so each entry stays
    // on one line. The 3.4 ms duration prints as 3 ms.
    RequestRecord record{std::chrono::system_clock::time_point(std::chrono::milliseconds(1797256831250)),
                         "203.0.113.9", "POST", "/api/v1/leases/x y\n/complete", 200, 3.4, "w-12"};
    EXPECT_EQ(journal_line(record),
              "2026-12-14T14:00:31.250Z 203.0.113.9 POST /api/v1/leases/x%20y%0A/complete 200 3 ms w-12");
    // An empty worker id prints as a dash, so every line keeps the same number of fields.
    record.worker_id = "";
    EXPECT_TRUE(journal_line(record).ends_with(" 3 ms -")) << "no worker: a dash: " << journal_line(record);
}

}  // namespace
}  // namespace pelorin::server
