#pragma once
// The campaign server's fixed limits and tuning constants, each with the reason for its value.
// What an operator may want to change is a flag instead (server_policy.hpp, set by policy_flags.hpp).
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelorin::server {

// Challenges are answered within seconds; an hour leaves room for a slow machine's search.
inline constexpr std::int64_t kChallengeLifetimeMs = 3'600'000;
// Open challenges kept in the database; beyond this the oldest are forgotten, so a flood of
// challenge requests costs a bounded table.
inline constexpr std::int64_t kMaxOpenChallenges = 100'000;
// 2^32 hashes already take hours on a desktop; more would only stall the worker.
inline constexpr unsigned kMaxDifficultyBits = 32;
// A volunteer's nickname or team, in characters: long enough for a real name or a club's,
// short enough for a leaderboard's column on a phone.
inline constexpr std::size_t kMaxNameCharacters = 32;
// The operator's texts at the top of the page: a heading, a paragraph or two, a handful of
// links (one per platform); more would push the campaign's figures off a phone's screen.
inline constexpr std::size_t kPageTitleBytes = 200;
inline constexpr std::size_t kPageDescriptionBytes = 2000;
inline constexpr std::size_t kPageMaxDownloads = 10;
// The nickname of a worker that chose none.
inline constexpr const char* kDefaultNickname = "Anonymous";
// A worker may change its nickname or team at most this often: renaming is for people, and a
// script renaming in a loop would only churn the page's leaderboards.
inline constexpr std::int64_t kNameChangeIntervalMs = 60'000;
// Texts a worker sends about itself (nickname, hashes, backend names) are kept up to this
// length; longer ones are refused.
inline constexpr std::size_t kMaxWorkerTextBytes = 256;
// A refusal names a member a worker added; a longer name is cut here, so the reply stays short.
inline constexpr std::size_t kMaxNamedMemberBytes = 64;
// Steps a result may claim per start of its unit. Starts below 2^128 fall below themselves
// within a few thousand steps (the longest known glides are far shorter); a hundred times more
// never refuses an honest record and still refuses counts no walk could make.
inline constexpr std::uint64_t kMaxStepsPerStart = 100'000;
// JSON bodies nest two levels; anything deeper than this is refused before it is walked.
inline constexpr int kMaxJsonDepth = 8;
// The recomputation budget saves up at most this many seconds of one core, so a quiet hour
// is not spent in one burst.
inline constexpr double kRecomputeBurstSeconds = 30.0;
// The fastest rate a worker's benchmark or lease may claim, in starts per second; higher
// claims are capped to it. The fastest backend the server can check (record-recursive) walks
// about 1.5e9 starts/s per core with AVX-512; the largest single machines have a few hundred
// cores (2 x 192), about 6e11 together. A claim above that could only be made up, and taken
// as it stands it would make every result look slow enough to need no copy.
inline constexpr double kMaxClaimedStartsPerSecond = 1e12;
// The operator token is a password typed into a browser's prompt or kept in a script; 16
// characters of a generator's output (openssl rand -hex 16 gives 32) cannot be guessed online.
inline constexpr std::size_t kMinOperatorTokenBytes = 16;
// A unit that costs at most this much of a core is recomputed while its complete waits, so
// small units get their verdict in the reply; larger ones wait for the background in spans.
// The worker waits 5 s for reply bytes: this leaves room for a busy machine.
inline constexpr double kRecomputeInlineSeconds = 2.0;
// One span of a background recomputation: short enough that a stop or a restart loses little,
// long enough that its two database transactions cost nothing beside it.
inline constexpr double kRecomputeSpanSeconds = 1.0;
// A span in flight holds its unit against other instances this long: far beyond a span's
// compute time, so only a stopped instance's hold ever runs out.
inline constexpr std::int64_t kRecomputeHoldMs = 300'000;
// With nothing to recompute, the background looks at the database this often for work
// another instance recorded (a complete on this one wakes it at once).
inline constexpr std::chrono::milliseconds kRecomputeIdlePoll{2000};
// The timed run of the checksum kernel at start: long enough for a stable rate, short enough
// not to delay the start.
inline constexpr double kRecomputeMeasureSeconds = 0.1;
// A unit whose recomputation at the budget takes longer than this is too large ever to be
// recomputed usefully: its results wait over a day for a verdict, and a backlog of such units
// never drains. `campaign add` and `serve` say so.
inline constexpr double kRecomputeMaxWaitSeconds = 86'400.0;
// serve checks the database this often on its own, so a failing one is in the journal within
// seconds though no one asks /healthz; each check is one small committed write.
inline constexpr std::chrono::seconds kHealthWatchInterval{5};
// /healthz's 503 asks the load balancer or worker to look again after this long.
inline constexpr int kHealthRetryAfterSeconds = 30;
// A busy reply asks the worker to come back after this long.
inline constexpr int kBusyRetryAfterSeconds = 60;
// Nothing to hand out until the operator adds or resumes a campaign, which takes minutes.
inline constexpr int kNoCampaignRetryAfterSeconds = 600;
inline constexpr int kPausedRetryAfterSeconds = 600;
// Units set aside wait for the operator, which takes minutes at least: workers ask less often.
inline constexpr int kSetAsideRetryAfterSeconds = 600;
// Token buckets kept per rate-limited key (address or worker); beyond this the least
// recently used are forgotten, so a spray of addresses costs bounded memory.
inline constexpr std::size_t kMaxRateLimitKeys = 100'000;
// A listener that is stopped right after it starts waits this long at most for its loop.
inline constexpr int kStopPolls = 1000;
inline constexpr std::chrono::milliseconds kStopPollInterval{10};
// The listener. Threads that run every socket, TLS handshake, read and write (handlers run
// on the policy's threads), each with an event loop of its own: one for every two cores, since
// one thread does a few thousand handshakes a second and the handlers and the database need the
// rest; on a 2-core machine one, where a second thread sharing its loop doubled the context
// switches per request.
inline constexpr unsigned kCoresPerIoThread = 2;
inline constexpr std::size_t kMaxIoThreads = 8;
// Connections the kernel holds before they are accepted: thousands of workers reconnecting
// at once after a restart wait there instead of being refused (the kernel caps it at somaxconn).
inline constexpr int kListenBacklog = 4096;
// Open files kept free of connections: the log, the certificate reloads, the listeners.
inline constexpr long kReservedFiles = 64;
// And per database connection (one per handler thread, and the spares): a SQLite connection
// holds the database and its write-ahead log open, a PostgreSQL connection one socket.
inline constexpr long kReservedFilesPerConnection = 2;
// Open connections from one address: a NAT with hundreds of volunteers behind it fits, and one
// host still cannot take every connection.
inline constexpr std::size_t kMaxConnectionsPerAddress = 256;
// The request line and headers: the API's requests use well under 1 KiB.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 64;
// The TLS handshake, and a request's headers from its first byte, must come within this: a
// real client sends either in one round trip.
inline constexpr std::chrono::seconds kHeaderDeadline{5};
// Requests waiting for a handler, per handler thread: a few milliseconds of work each, so a
// longer queue only makes clients wait for what a retry gets sooner.
inline constexpr std::size_t kQueuedRequestsPerThread = 8;
// A full queue asks the client back after this: the queue drains in well under a second, and
// the wait keeps retries from coming back as one wave.
inline constexpr int kQueueFullRetryAfterSeconds = 5;
// A closing connection waits this long for the client's TLS close, or for the rest of a
// refused body to arrive and be dropped (closing on unread bytes would reset the connection
// and lose the reply).
inline constexpr std::chrono::seconds kLingerTime{2};
inline constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
// A failed accept (out of files) is tried again after this, not at once in a loop.
inline constexpr std::chrono::milliseconds kAcceptRetry{100};
// TLS sessions kept for resumption (tickets need none; this serves clients without them): a
// worker calls every few minutes at most, so ten minutes covers its next calls.
inline constexpr long kTlsSessionCacheSize = 20'000;
inline constexpr long kTlsSessionLifetimeSeconds = 600;

// The public page refreshes every 30 s; within this time every visitor's refresh shares one
// set of database reads, and the figures are still fresh to the eye.
inline constexpr std::chrono::seconds kStatsCacheLifetime{5};
// Stats replies kept at once (each campaign's and each set of query parameters is one); a
// visitor varying the parameters only pushes out the oldest.
inline constexpr std::size_t kStatsCacheEntries = 256;
// A worker's token is looked up in the database at most this often: every call carries it,
// and a ban (or a new registration's token) takes effect within this time.
inline constexpr std::chrono::seconds kTokenCacheLifetime{5};
// Tokens kept at once: every worker of a large campaign, at about 200 bytes each.
inline constexpr std::size_t kTokenCacheEntries = 100'000;
// The metrics' campaign gauges are read from the database at most this often, however many
// scrape: counting a large campaign's units takes a while, and a gauge a few seconds old is
// as good to a monitor as a fresh one.
inline constexpr std::chrono::seconds kMetricsSnapshotLifetime{5};
// A shared read (stats, gauges) is kept this many times as long as it took, when that is
// longer than its lifetime: on a database large enough to make it slow, the refreshes cost
// at most a tenth of a core, and the figures age in proportion.
inline constexpr int kReadCostFactor = 10;
// The stats endpoints' query parameters: a week of hours (the page's charts), lists of up to
// 100 workers or units for the public and 500 for the operator, a campaign name as long as a
// worker's texts.
inline constexpr int kStatsMaxHours = 168;
inline constexpr int kStatsMaxListed = 100;
inline constexpr int kOperatorMaxListed = 500;
inline constexpr std::size_t kMaxQueryTextBytes = 256;

}  // namespace pelorin::server
