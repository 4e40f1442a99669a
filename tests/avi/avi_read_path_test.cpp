// How the AVI reader gets the audio off the disk: the span plan, delivery
// from the page cache and from the device (forced by a stand-in source that
// decides what is cached), errors of one reader thread, progress and cancel,
// and opening inputs that are not regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/avi/chunk_reader.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "tests/avi/avi_test_files.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

// ---- The span plan ----------------------------------------------------------

struct PlanCase {
    const char* name;
    std::vector<AudioChunk> chunks;
    std::uint64_t first;  // track bytes [first, first + count)
    std::uint64_t count;
    std::vector<ReadSpan> expected;
};

// Limits small enough to read: spans of up to 100 file bytes, gaps up to 10.
constexpr SpanLimits kSmallLimits{100, 10};

std::vector<ReadSpan> PlanAll(const std::vector<AudioChunk>& chunks, std::uint64_t first,
                              std::uint64_t count, const SpanLimits& limits) {
    std::vector<std::uint64_t> begins{0};
    for (const AudioChunk& chunk : chunks) begins.push_back(begins.back() + chunk.byteCount);
    const TrackChunks track{chunks, begins};
    std::vector<ReadSpan> spans;
    for (std::uint64_t at = first; at < first + count;) {
        spans.push_back(PlanReadSpan(track, at, first + count, limits));
        if (spans.back().trackBytes == 0) throw std::runtime_error("a span without bytes");
        at += spans.back().trackBytes;
    }
    return spans;
}

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class SpanPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SpanPlan, MergesSmallGapsSkipsLargeOnesAndKeepsToTheCap) {
    const PlanCase& c = GetParam();
    const auto spans = PlanAll(c.chunks, c.first, c.count, kSmallLimits);
    EXPECT_EQ(spans, c.expected);
    for (const ReadSpan& span : spans) EXPECT_LE(span.fileBytes, kSmallLimits.maxSpanBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpanPlan,
    ::testing::Values(
        // Chunks 8 bytes apart (a chunk header) and 10 apart: one read.
        PlanCase{"SmallGapsMerged", {{100, 20}, {128, 20}, {158, 20}}, 0, 60, {{100, 78, 0, 60}}},
        // 11 bytes between: skipped, a read of its own.
        PlanCase{"LargeGapSkipped",
                 {{100, 20}, {131, 20}},
                 0,
                 40,
                 {{100, 20, 0, 20}, {131, 20, 20, 20}}},
        // 40 + 8 + 40 + 8 = 96 bytes; the third chunk would pass 100 bytes,
        // so only 4 of its bytes join and the rest starts the next read.
        PlanCase{"CapCutsTheChunkThatDoesNotFit",
                 {{0, 40}, {48, 40}, {96, 40}},
                 0,
                 120,
                 {{0, 100, 0, 84}, {100, 36, 84, 36}}},
        // A chunk of 250 bytes in reads of at most 100.
        PlanCase{"HugeChunkInPieces",
                 {{1000, 250}},
                 0,
                 250,
                 {{1000, 100, 0, 100}, {1100, 100, 100, 100}, {1200, 50, 200, 50}}},
        // A read that begins and ends inside chunks.
        PlanCase{"StartAndEndInsideChunks",
                 {{100, 20}, {128, 20}, {156, 20}},
                 5,
                 50,
                 {{105, 66, 5, 50}}},
        // A chunk stored before the previous one (a damaged index) is a read
        // of its own, and so is the one that follows it.
        PlanCase{"ChunkBehindThePrevious",
                 {{500, 20}, {100, 20}, {128, 20}},
                 0,
                 60,
                 {{500, 20, 0, 20}, {100, 48, 20, 40}}},
        // Empty chunks hold no bytes and break nothing.
        PlanCase{"EmptyChunksPassedOver",
                 {{100, 20}, {9999, 0}, {128, 0}, {128, 20}},
                 0,
                 40,
                 {{100, 48, 0, 40}}},
        // Gaps exactly at the limits: 10 bytes is merged, a span of exactly
        // 100 bytes is allowed.
        PlanCase{"LimitsAreInclusive",
                 {{0, 45}, {55, 45}, {110, 1}},
                 0,
                 91,
                 {{0, 100, 0, 90}, {110, 1, 90, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A source that decides what is cached, and can fail or cancel ----------

class StandInSource final : public ByteSource {
public:
    enum class Cache { Everything, Nothing, EveryOtherBlock };
    static constexpr std::uint64_t kBlockBytes = 64 << 10;

    struct Request {
        std::uint64_t offset;
        std::uint64_t byteCount;
        std::thread::id thread;
    };

    StandInSource(std::unique_ptr<ByteSource> inner, Cache cache)
        : inner_(std::move(inner)), cache_(cache) {}

    // ReadAt fails with EIO at this file offset (reads before it succeed).
    void FailAt(std::uint64_t offset) { failAt_ = offset; }
    // Cancels `monitor` during the `reads`-th read from the device.
    void CancelDuringRead(WorkMonitor* monitor, int reads) {
        cancelMonitor_ = monitor;
        cancelAtRead_ = reads;
    }
    void ForgetRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        cachedReads_ = 0;
    }
    std::vector<Request> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int CachedReads() {
        std::lock_guard lock(mutex_);
        return cachedReads_;
    }

    std::uint64_t Size() const override { return inner_->Size(); }

    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> into) override {
        int reads;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({offset, into.size(), std::this_thread::get_id()});
            reads = static_cast<int>(requests_.size());
        }
        if (cancelMonitor_ && reads == cancelAtRead_) cancelMonitor_->Cancel();
        if (failAt_ >= offset && failAt_ - offset < into.size()) {
            const auto good = static_cast<std::size_t>(failAt_ - offset);
            const ReadResult read = inner_->ReadAt(offset, into.first(good));
            return {read.byteCount, read.byteCount == good ? EIO : read.errorNumber};
        }
        return inner_->ReadAt(offset, into);
    }

    ReadResult ReadCachedAt(std::uint64_t offset,
                            std::span<const std::span<std::byte>> buffers) override {
        {
            std::lock_guard lock(mutex_);
            ++cachedReads_;
        }
        ReadResult result;
        for (std::span<std::byte> buffer : buffers) {
            const std::uint64_t at = offset + result.byteCount;
            const std::uint64_t cached = CachedBytesFrom(at, buffer.size());
            const ReadResult read =
                inner_->ReadAt(at, buffer.first(static_cast<std::size_t>(cached)));
            result.byteCount += read.byteCount;
            if (read.byteCount < buffer.size()) {
                result.errorNumber = EAGAIN;
                break;
            }
        }
        return result;
    }

private:
    // How many of the `count` bytes from `offset` the pretended cache holds.
    std::uint64_t CachedBytesFrom(std::uint64_t offset, std::uint64_t count) const {
        std::uint64_t cached = 0;
        switch (cache_) {
            case Cache::Everything:
                cached = count;
                break;
            case Cache::Nothing:
                cached = 0;
                break;
            case Cache::EveryOtherBlock:
                for (std::uint64_t at = offset;
                     at < offset + count && (at / kBlockBytes) % 2 == 0;) {
                    const std::uint64_t blockEnd = (at / kBlockBytes + 1) * kBlockBytes;
                    const std::uint64_t take = std::min(blockEnd, offset + count) - at;
                    cached += take;
                    at += take;
                }
                break;
        }
        if (failAt_ >= offset && failAt_ - offset < cached) cached = failAt_ - offset;
        return cached;
    }

    std::unique_ptr<ByteSource> inner_;
    Cache cache_;
    std::uint64_t failAt_ = ~std::uint64_t{0};
    WorkMonitor* cancelMonitor_ = nullptr;
    int cancelAtRead_ = 0;
    std::mutex mutex_;
    std::vector<Request> requests_;
    int cachedReads_ = 0;
};

std::unique_ptr<ByteSource> OpenFile(const std::filesystem::path& path) {
    FileOpenFailure failure;
    auto source = FileByteSource::Open(path.c_str(), &failure);
    if (!source) throw std::runtime_error("cannot open " + path.string());
    return source;
}

std::unique_ptr<ByteSource> InMemory(const Bytes& bytes) {
    std::vector<std::byte> copy(bytes.size());
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    return std::make_unique<MemoryByteSource>(std::move(copy));
}

struct StandInStream {
    StandInSource* source = nullptr;  // owned by the stream
    StreamHandle stream;
};

StandInStream OpenThrough(std::unique_ptr<ByteSource> inner, StandInSource::Cache cache) {
    auto source = std::make_unique<StandInSource>(std::move(inner), cache);
    StandInStream opened;
    opened.source = source.get();
    PAVISTREAM stream = nullptr;
    if (OpenAviAudioStreamFromSource(std::move(source), &stream) != AVIERR_OK)
        throw std::runtime_error("the stand-in file does not open");
    opened.stream.reset(stream);
    opened.source->ForgetRequests();  // what the parser read
    return opened;
}

// One data read of the whole track into `bytes`; returns its result.
HRESULT ReadAll(IAVIStream* stream, Bytes& bytes, LONG* delivered) {
    LONG byteCount = 0;
    if (AVIStreamRead(stream, AVIStreamStart(stream), AVIREADMAX, nullptr, 0, &byteCount,
                      nullptr) != AVIERR_OK)
        throw std::runtime_error("size query failed");
    bytes.assign(static_cast<std::size_t>(byteCount), 0xEE);
    return AVIStreamRead(stream, AVIStreamStart(stream), AVIREADMAX, bytes.data(), byteCount,
                         delivered, nullptr);
}

// ---- Real files: every chunk's bytes, however the cache stands --------------

struct RealLayout {
    const char* name;
    std::string arguments;
    bool rareAudio;  // the video between audio chunks is larger than a gap read through
};

void PrintTo(const RealLayout& layout, std::ostream* out) { *out << layout.name; }

class SpanReadsOfRealFiles : public ::testing::TestWithParam<RealLayout> {};

TEST_P(SpanReadsOfRealFiles, DeliverTheChunkByChunkBytesWithFewRequests) {
    const RealLayout& layout = GetParam();
    const auto avi =
        MakeFixture(std::string("read-path-") + layout.name + ".avi", layout.arguments);
    // ffmpeg's own copy of the packets: the audio chunk by chunk.
    const Bytes packets = ReadFileBytes(
        MakeFixture(std::string("read-path-") + layout.name + ".packets",
                    "-i " + ShellQuote(avi.string()) + " -map 0:a -c:a copy -f data"));
    const Bytes file = ReadFileBytes(avi);
    const int audioChunks = CountChunks(file, "01wb");
    ASSERT_GT(audioChunks, 20);

    for (const auto cache : {StandInSource::Cache::Everything, StandInSource::Cache::Nothing,
                             StandInSource::Cache::EveryOtherBlock}) {
        SCOPED_TRACE(static_cast<int>(cache));
        auto opened = OpenThrough(OpenFile(avi), cache);
        Bytes track;
        LONG delivered = 0;
        ASSERT_EQ(ReadAll(opened.stream.get(), track, &delivered), AVIERR_OK);
        EXPECT_EQ(delivered, static_cast<LONG>(packets.size()));
        EXPECT_TRUE(track == packets);

        std::uint64_t requested = 0;
        for (const auto& request : opened.source->Requests()) {
            EXPECT_LE(request.byteCount, kReadSpanLimits.maxSpanBytes);
            requested += request.byteCount;
        }
        if (cache == StandInSource::Cache::Everything) {
            // From the cache; only a span without gaps (a lone chunk) goes
            // to ReadAt, straight into place.
            EXPECT_LE(requested, packets.size());
        } else if (cache == StandInSource::Cache::Nothing) {
            if (layout.rareAudio) {
                // Every audio chunk alone; the video between them is not read.
                EXPECT_EQ(opened.source->Requests().size(), static_cast<std::size_t>(audioChunks));
                EXPECT_LT(requested, file.size() / 20);
            } else {
                // Straight through the video, in a few large requests.
                EXPECT_LT(opened.source->Requests().size(),
                          static_cast<std::size_t>(audioChunks) / 10);
            }
        }
    }
}

// Video then audio, as ffmpeg interleaves them: 16-bit stereo PCM beside
// small raw frames (gaps of a few KiB), or 8-bit mono beside frames of
// 300 KiB (gaps larger than the reader reads through).
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, SpanReadsOfRealFiles,
    ::testing::Values(
        RealLayout{"dense",
                   "-f lavfi -i testsrc=size=64x48:rate=25:duration=12 "
                   "-f lavfi -i sine=frequency=440:duration=12:sample_rate=48000 "
                   "-map 0:v -map 1:a -c:v rawvideo -pix_fmt gray -c:a pcm_s16le -ac 2",
                   false},
        RealLayout{"rare",
                   "-f lavfi -i testsrc=size=640x480:rate=10:duration=4 "
                   "-f lavfi -i sine=frequency=440:duration=4:sample_rate=8000 "
                   "-map 0:v -map 1:a -c:v rawvideo -pix_fmt gray -c:a pcm_u8",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Large reads over several threads ---------------------------------------

// 1031 chunks of 17,000 bytes (some 17.5 MB: split over threads), each
// after a tiny video chunk.
const SyntheticFile& LargeFile() {
    static const SyntheticFile file = [] {
        SyntheticAudio audio;
        audio.channels = 1;
        audio.bitsPerSample = 8;
        audio.blockAlign = 1;
        audio.sampleSize = 1;
        return BuildAvi(audio, {}, EqualChunks(1031, 17000));
    }();
    return file;
}

TEST(LargeSpanRead, EveryCacheStateDeliversTheTrackOverSeveralThreads) {
    for (const auto cache : {StandInSource::Cache::Everything, StandInSource::Cache::Nothing,
                             StandInSource::Cache::EveryOtherBlock}) {
        SCOPED_TRACE(static_cast<int>(cache));
        auto opened = OpenThrough(InMemory(LargeFile().bytes), cache);
        Bytes track;
        LONG delivered = 0;
        ASSERT_EQ(ReadAll(opened.stream.get(), track, &delivered), AVIERR_OK);
        EXPECT_EQ(static_cast<std::size_t>(delivered), LargeFile().audio.size());
        EXPECT_TRUE(track == LargeFile().audio);
    }
}

TEST(LargeSpanRead, AFailingReadOnOneThreadIsAnIoErrorWithItsOffset) {
    const SyntheticFile& file = LargeFile();
    // Inside an audio chunk in the third quarter of the track, a part of the
    // read that the calling thread leaves to another. Which threads got to
    // read before the failure stopped them is the scheduler's business; the
    // caller sees the failure and its offset whatever the order.
    const auto chunk = FindChunk(file.bytes, "01wb", 1031 * 5 / 8);
    const std::uint64_t failAt = chunk.offset + 8 + 1234;
    for (const auto cache :
         {StandInSource::Cache::Nothing, StandInSource::Cache::EveryOtherBlock}) {
        SCOPED_TRACE(static_cast<int>(cache));
        auto opened = OpenThrough(InMemory(file.bytes), cache);
        opened.source->FailAt(failAt);
        Bytes track;
        LONG delivered = -1;
        EXPECT_EQ(ReadAll(opened.stream.get(), track, &delivered), AVIERR_FILEREAD);
        EXPECT_EQ(delivered, 0);
        ASSERT_NE(LastPlatformError(), nullptr);
        const PlatformError& error = *LastPlatformError();
        EXPECT_EQ(error.category, ErrorCategory::Io);
        EXPECT_EQ(error.reason, ErrorReason::InputUnreadable);
        EXPECT_EQ(error.byteOffset, failAt);
        EXPECT_NE(error.message.find(std::strerror(EIO)), std::string::npos) << error.message;
        EXPECT_EQ(error.message.find("ended early"), std::string::npos) << error.message;
    }
}

// ---- Progress and cancel ----------------------------------------------------

TEST(ReadProgress, ReachesTheTrackBytesAndHonoursTheThreadLimit) {
    for (const unsigned limit : {0u, 1u}) {
        SCOPED_TRACE(limit);
        auto opened = OpenThrough(InMemory(LargeFile().bytes), StandInSource::Cache::Nothing);
        WorkMonitor monitor;
        monitor.SetThreadLimit(limit);
        ScopedWorkMonitor installed(&monitor);
        Bytes track;
        LONG delivered = 0;
        ASSERT_EQ(ReadAll(opened.stream.get(), track, &delivered), AVIERR_OK);
        const auto progress = monitor.Current();
        EXPECT_EQ(progress.phase, WorkPhase::Reading);
        EXPECT_EQ(progress.step, 1u);
        EXPECT_EQ(progress.total, LargeFile().audio.size());
        EXPECT_EQ(progress.done, progress.total);
        std::set<std::thread::id> threads;
        for (const auto& request : opened.source->Requests()) threads.insert(request.thread);
        if (limit == 1) {
            EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
        } else {
            EXPECT_EQ(threads.size(), 4u);
        }
    }
}

TEST(ReadCancel, BeforeOrWhileReadingFailsWithUserAbortAndDeliversNothing) {
    // {cancel during this read from the device; 0: before the read}
    for (const int cancelAt : {0, 1, 3}) {
        SCOPED_TRACE(cancelAt);
        auto opened = OpenThrough(InMemory(LargeFile().bytes), StandInSource::Cache::Nothing);
        WorkMonitor monitor;
        ScopedWorkMonitor installed(&monitor);
        if (cancelAt == 0) monitor.Cancel();
        else opened.source->CancelDuringRead(&monitor, cancelAt);
        Bytes track;
        LONG delivered = -1;
        EXPECT_EQ(ReadAll(opened.stream.get(), track, &delivered), AVIERR_USERABORT);
        EXPECT_EQ(delivered, 0);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->category, ErrorCategory::Cancelled);
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::Cancelled);
        // Each thread finishes at most the request it is in.
        const auto requests = opened.source->Requests().size();
        EXPECT_LE(requests, static_cast<std::size_t>(cancelAt + 4));
        EXPECT_LT(monitor.Current().done, LargeFile().audio.size());
    }
}

// ---- Inputs that are not regular files --------------------------------------

TEST(AviFileOpen, WhatIsNotARegularFileIsRefusedAtOnce) {
    TempDir dir;
    const auto fifo = dir / "pipe.avi";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        ErrorReason reason;
        const char* words;
    };
    const Case cases[] = {
        {fifo, ErrorReason::InputNotRegularFile, "not a regular file"},
        {"/dev/zero", ErrorReason::InputNotRegularFile, "not a regular file"},
        {dir.path(), ErrorReason::InputNotRegularFile, "not a regular file"},
        {dir / "missing.avi", ErrorReason::InputUnreadable, std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto opening = std::async(std::launch::async, [&] {
            PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
            const HRESULT result = AVIStreamOpenFromFileA(&stream, c.path.c_str(), streamtypeAUDIO,
                                                          0, OF_SHARE_DENY_NONE, nullptr);
            std::optional<PlatformError> error;
            if (LastPlatformError()) error = *LastPlatformError();
            return std::make_tuple(result, stream, error);
        });
        if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Release a reader stuck waiting for a writer, then fail.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            opening.wait();
            FAIL() << "the open waited";
        }
        const auto [result, stream, error] = opening.get();
        EXPECT_EQ(result, AVIERR_FILEOPEN);
        EXPECT_EQ(stream, nullptr);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->category, ErrorCategory::Io);
        EXPECT_EQ(error->reason, c.reason);
        EXPECT_NE(error->message.find(c.words), std::string::npos) << error->message;
    }
}

}  // namespace
}  // namespace vexlo::test
