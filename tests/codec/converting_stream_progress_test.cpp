// The converting stream reports a read's progress to the reading thread's
// work monitor and stops soon after it is cancelled, on a track long enough
// to be converted in pieces on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "tests/codec/wave_image.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Three minutes of AC-3 5.1, asked for as stereo at 44100 Hz: decoded, mixed
// down and resampled, some 4000 frames of work for the pieces.
StreamHandle LongAc3Stream(StreamHandle& image) {
    const auto source =
        MakeFixture("codec_progress_ac3_3min.ac3",
                    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=180 -ac 6 -c:a ac3 "
                    "-b:a 384k -f ac3");
    image =
        StreamFromImage(WaveImage(FormatRecord(0x2000, 6, 48000, 3840, 16), ReadFileBytes(source)));
    if (!image) return nullptr;
    return ConvertingStream(image.get(), 2, 44100, 16);
}

TEST(ConvertingStreamProgress, AWholeReadReportsEveryFrameOnce) {
    StreamHandle image;
    StreamHandle converted = LongAc3Stream(image);
    ASSERT_TRUE(converted);
    const LONG length = converted->Length();
    ASSERT_GT(length, 170 * 44100);
    // Whole reads are cut into pieces; a partial read runs in one go. Both
    // count exactly the frames they deliver.
    for (const LONG frames : {length, length / 3}) {
        SCOPED_TRACE(frames);
        WorkMonitor monitor;
        ScopedWorkMonitor installed(&monitor);
        Bytes out(static_cast<std::size_t>(frames) * 4);
        LONG bytesRead = 0;
        ASSERT_EQ(converted->Read(0, frames, out.data(), static_cast<LONG>(out.size()), &bytesRead,
                                  nullptr),
                  AVIERR_OK);
        const WorkMonitor::Snapshot progress = monitor.Current();
        EXPECT_EQ(progress.phase, WorkPhase::Converting);
        EXPECT_EQ(progress.total, static_cast<std::uint64_t>(frames));
        EXPECT_EQ(progress.done, static_cast<std::uint64_t>(frames));
    }
}

TEST(ConvertingStreamProgress, CancelStopsTheReadSoon) {
    StreamHandle image;
    StreamHandle converted = LongAc3Stream(image);
    ASSERT_TRUE(converted);
    const LONG length = converted->Length();
    WorkMonitor monitor;
    monitor.SetThreadLimit(2);  // slower, and the pieces still run on threads
    std::atomic<bool> stop{false};
    Clock::time_point cancelledAt{};
    // Cancels once the first frames are reported, from another thread.
    std::thread canceller([&] {
        while (!stop.load() && monitor.Current().done == 0) std::this_thread::yield();
        cancelledAt = Clock::now();
        monitor.Cancel();
    });
    Bytes out(static_cast<std::size_t>(length) * 4);
    LONG bytesRead = -1;
    HRESULT result = AVIERR_OK;
    {
        ScopedWorkMonitor installed(&monitor);
        result = converted->Read(0, length, out.data(), static_cast<LONG>(out.size()), &bytesRead,
                                 nullptr);
    }
    const Clock::time_point returnedAt = Clock::now();
    stop = true;
    canceller.join();
    EXPECT_EQ(result, AVIERR_USERABORT);
    EXPECT_EQ(bytesRead, 0);
    ASSERT_TRUE(LastPlatformError());
    EXPECT_EQ(LastPlatformError()->category, ErrorCategory::Cancelled);
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::Cancelled);
    EXPECT_LT(monitor.Current().done, static_cast<std::uint64_t>(length));
    EXPECT_LT(returnedAt - cancelledAt, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace vexlo::test
