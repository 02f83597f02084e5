// The dispatcher every caller goes through: "cuda-" names reach the GPU backend, every other
// name the CPU backends. On a machine with a usable device the test is skipped, since the
// GPU side is then checked by its answers rather than by the runtime's refusal.
#include <gtest/gtest.h>

#include <string>

#include "backends/run_backend.hpp"
#include "engine/verify_range.hpp"
#include "gpu/cuda_backend.hpp"

namespace pelorin {
namespace {

TEST(RunBackend, CudaPrefixGoesToTheGpu) {
    std::string reason;
    if (cuda_available(&reason)) GTEST_SKIP() << "a CUDA device is present";
    ASSERT_FALSE(reason.empty());
    const UnitRange range{{1, 0}, {101, 0}, false};
    BackendOptions o;
    o.threads = 2;
    for (const char* name : {"cuda-recursive", "cuda-", "cuda-anything"}) {
        o.name = name;
        const UnitResult r = run_backend(range, o);
        EXPECT_FALSE(r.valid) << name;
        EXPECT_EQ(r.message, reason) << name;
    }
    // Everything else is the CPU dispatcher's, unknown names included (run as "ctz").
    for (const char* name : {"record-recursive", "scalar", "cuda", "CUDA-recursive", "xcuda-naive"}) {
        o.name = name;
        const UnitResult r = run_backend(range, o);
        const UnitResult want = verify_range(range, o);
        EXPECT_TRUE(r.valid) << name;
        EXPECT_EQ(r.backend, name);
        EXPECT_EQ(r.steps, want.steps) << name;
        EXPECT_EQ(r.checked, BigUint(100)) << name;
    }
}

}  // namespace
}  // namespace pelorin
