// The progress line's words: what is done out of what was listed, the rate, the time left.
#include "cli/tree_progress.h"

#include <gtest/gtest.h>

#include <chrono>

namespace filedigest::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ProgressText, CountsRateAndTimeLeft) {
    constexpr std::uint64_t mib = 1 << 20;
    const struct {
        hashing::TreeCounts done;
        hashing::TreeCounts listed;
        std::chrono::steady_clock::duration elapsed;
        const char* text;
    } cases[] = {
        {{3, 512}, {10, 2048}, seconds(1), "3/10 files, 512 B of 2.0 KiB, 512 B/s, 0:03 left"},
        {{1234, 5 * mib},
         {10000, 40 * mib},
         milliseconds(500),
         "1234/10000 files, 5.0 MiB of 40.0 MiB, 10.0 MiB/s, 0:04 left"},
        {{1, mib},
         {2, 7201 * mib},
         seconds(1),
         "1/2 files, 1.0 MiB of 7.0 GiB, 1.0 MiB/s, 2:00:00 left"},
        {{1, mib},
         {2, 61 * mib},
         seconds(1),
         "1/2 files, 1.0 MiB of 61.0 MiB, 1.0 MiB/s, 1:00 left"},
        // Nothing read yet (empty files so far): no rate to go by.
        {{5, 0}, {9, 100}, seconds(2), "5/9 files, 0 B of 100 B, 0 B/s, time left unknown"},
        {{9, 100}, {9, 100}, seconds(0), "9/9 files, 100 B of 100 B, 0 B/s, time left unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_text(c.done, c.listed, c.elapsed), c.text);
    }
}

}  // namespace
}  // namespace filedigest::cli
