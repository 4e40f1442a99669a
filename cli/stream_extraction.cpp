#include "cli/stream_extraction.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "engine/stage_chain.h"
#include "engine/wave_file_writer.h"
#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/stream_factories.h"
#include "platform/codec/converting_stream.h"
#include "platform/file/atomic_file.h"
#include "platform/file/output_check.h"

namespace vexlo::cli {
namespace {

// Blocks of samples between the reading thread and the writing one: large
// for a copy, whose reads then go to the disk in few, long requests; smaller
// for a conversion, whose stream keeps its own pieces ahead.
constexpr std::size_t kCopyBlockBytes = std::size_t{32} << 20;
constexpr std::size_t kConvertedBlockBytes = std::size_t{2} << 20;
// Blocks read ahead of the one being written.
constexpr std::size_t kBlocksAhead = 2;
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

PlatformError LastErrorOr(const char* message) {
    if (const PlatformError* error = LastPlatformError()) return *error;
    return PlatformError{ErrorCategory::Internal, std::nullopt, message};
}

// Opens the source and the conversion stages the engine runs for this
// request, each a converting stream straight over the one before it. Where
// the engine shows its box for a file without an audio stream, so does this.
std::optional<PlatformError> OpenChain(const StreamRequest& request, engine::StageChain& chain) {
    const std::uint64_t limit =
        request.rf64 == Rf64Mode::Never ? kMaxRiffWaveDataBytes : kUnlimited;
    const engine::StageStreamMaker makeStage =
        [limit](PAVISTREAM source, const WAVEFORMATEX& target, bool last, PAVISTREAM* stream) {
            return MakeConvertingStreamUpTo(source, target, last ? limit : kUnlimited, stream);
        };
    const ExtractRequest chainRequest{
        request.input,    request.output,        0,
        request.channels, request.bitsPerSample, request.samplesPerSec};
    if (!engine::OpenStageChain(chainRequest, request.track, makeStage, chain))
        return LastErrorOr("no audio stream could be opened");
    return std::nullopt;
}

// Reads the last stream's bytes in blocks on a thread of its own, a few
// blocks ahead of the writer. The thread has a work monitor of its own (the
// reads and conversions report there, and stop when it is cancelled or the
// process is); the writer's monitor counts only what is written.
class BlockReader {
public:
    BlockReader(AudioBytes& audio, std::uint64_t totalBytes, std::size_t blockBytes,
                unsigned threadLimit)
        : audio_(audio), totalBytes_(totalBytes), blockBytes_(blockBytes) {
        monitor_.SetThreadLimit(threadLimit);
        thread_ = std::thread([this] { Run(); });
    }

    ~BlockReader() {
        monitor_.Cancel();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next block, valid until the next call; false at the end or after a
    // failure (Failure() then tells which).
    [[nodiscard]] bool Next(std::span<const std::byte>& block) {
        std::unique_lock lock(mutex_);
        if (!current_.empty()) {
            free_.push_back(std::move(current_));
            current_ = {};
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
        if (ready_.empty()) return false;
        current_ = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        block = current_;
        return true;
    }

    [[nodiscard]] const std::optional<PlatformError>& Failure() const { return failure_; }

private:
    void Run() {
        ScopedWorkMonitor installed(&monitor_);
        std::uint64_t offset = 0;
        while (offset < totalBytes_) {
            std::vector<std::byte> block;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || ready_.size() < kBlocksAhead; });
                if (stopping_) break;
                if (!free_.empty()) {
                    block = std::move(free_.back());
                    free_.pop_back();
                }
            }
            block.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(blockBytes_, totalBytes_ - offset)));
            if (audio_.ReadAudioBytes(offset, block) != AVIERR_OK) {
                std::lock_guard lock(mutex_);
                failure_ = LastErrorOr("the audio data could not be read");
                break;
            }
            offset += block.size();
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(block));
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    AudioBytes& audio_;
    const std::uint64_t totalBytes_;
    const std::size_t blockBytes_;
    WorkMonitor monitor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::byte>> ready_;
    std::vector<std::vector<std::byte>> free_;
    std::vector<std::byte> current_;
    std::optional<PlatformError> failure_;
    bool finished_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Where the header and the samples go.
class Sink {
public:
    virtual ~Sink() = default;
    // Failure: false with the detail in the last platform error.
    [[nodiscard]] virtual bool Write(std::span<const std::byte> bytes) = 0;
    // The header's sizes, for a track that ended early: written again, or
    // false where the output cannot be written twice (then it is padded).
    [[nodiscard]] virtual bool Rewrite(std::span<const std::byte> header) = 0;
    [[nodiscard]] virtual bool Finish() = 0;
};

class FileSink final : public Sink {
public:
    explicit FileSink(file::AtomicFile file, bool rewritable)
        : file_(std::move(file)), rewritable_(rewritable) {}
    bool Write(std::span<const std::byte> bytes) override { return file_.Write(bytes); }
    bool Rewrite(std::span<const std::byte> header) override {
        return rewritable_ && file_.WriteAt(0, header);
    }
    bool Finish() override { return file_.Commit(); }

private:
    file::AtomicFile file_;
    bool rewritable_;
};

class StdoutSink final : public Sink {
public:
    StdoutSink(StdoutTarget& target, WorkMonitor& monitor, std::uint64_t totalBytes)
        : target_(target), monitor_(monitor) {
        monitor_.Begin(WorkPhase::Writing, totalBytes);
    }
    bool Write(std::span<const std::byte> bytes) override {
        int error = 0;
        if (!target_.Write(bytes, &monitor_, error)) {
            const bool cancelled = error == ECANCELED;
            SetLastPlatformError(PlatformError{
                cancelled ? ErrorCategory::Cancelled : ErrorCategory::Io, std::nullopt,
                cancelled ? "writing standard output was cancelled"
                          : "write error: " + std::string(std::strerror(error)),
                cancelled         ? ErrorReason::Cancelled
                : error == ENOSPC ? ErrorReason::DiskFull
                                  : ErrorReason::Unspecified});
            return false;
        }
        monitor_.Advance(bytes.size());
        return true;
    }
    bool Rewrite(std::span<const std::byte>) override { return false; }
    bool Finish() override { return true; }

private:
    StdoutTarget& target_;
    WorkMonitor& monitor_;
};

// Opens the output for `totalBytes` bytes, as the engine's writer does (box
// 2 where it cannot be opened; a file written in place that a failed write
// cuts short keeps whole frames, and its header says how many).
std::unique_ptr<Sink> OpenSink(const StreamRequest& request, StdoutTarget* standardOutput,
                               WorkMonitor& monitor, const WAVEFORMATEX& format, bool rf64,
                               std::uint64_t totalBytes) {
    if (standardOutput) return std::make_unique<StdoutSink>(*standardOutput, monitor, totalBytes);
    const bool rewritable =
        file::ClassifyExistingOutput(request.output.c_str()) != file::ExistingOutput::NotAFile;
    auto file = file::AtomicFile::Create(request.output.c_str(),
                                         file::AtomicFile::Sync::WhenReplacing, totalBytes);
    if (!file) {
        engine::ShowOutputOpenFailedBox();
        return nullptr;
    }
    file->AmendWhenCutShort([format, rf64](std::uint64_t bytesWritten) {
        const std::uint64_t headerBytes = BuildOutputHeader(format, 0, rf64).size();
        if (bytesWritten < headerBytes) return file::AtomicFile::Amendment{bytesWritten, {}};
        std::uint64_t dataBytes = bytesWritten - headerBytes;
        dataBytes -= dataBytes % std::max<std::uint64_t>(format.nBlockAlign, 1);
        return file::AtomicFile::Amendment{headerBytes + dataBytes,
                                           {{0, BuildOutputHeader(format, dataBytes, rf64)}}};
    });
    return std::make_unique<FileSink>(std::move(*file), rewritable);
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Silence of the output format, up to `count` bytes.
bool WriteSilence(Sink& sink, const WAVEFORMATEX& format, std::uint64_t count) {
    const std::byte silence{static_cast<unsigned char>(format.wBitsPerSample == 8 ? 0x80 : 0)};
    const std::vector<std::byte> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kConvertedBlockBytes)), silence);
    for (std::uint64_t left = count; left > 0;) {
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (!sink.Write(std::span(block).first(part))) return false;
        left -= part;
    }
    return true;
}

// Writes the samples after the header; a track that ends early is finished
// as the header of this file says (see the header's opening comment).
std::optional<PlatformError> WriteSamples(const StreamRequest& request,
                                          const engine::StageChain& chain, Sink& sink, bool rf64,
                                          std::uint64_t dataBytes, WorkMonitor& monitor,
                                          const AfterBlockHook& afterBlock,
                                          std::uint64_t& samplesWritten,
                                          std::uint64_t& silenceBytes) {
    AudioBytes* audio = AudioBytesOf(chain.Stream());
    if (!audio)
        return PlatformError{ErrorCategory::Internal, std::nullopt, "the audio cannot be streamed"};
    const std::uint64_t inputBytes = FileSize(request.input);
    std::uint64_t written = 0;
    {
        BlockReader reader(*audio, dataBytes,
                           chain.TakenAsIs() ? kCopyBlockBytes : kConvertedBlockBytes,
                           monitor.ThreadLimit());
        std::span<const std::byte> block;
        while (reader.Next(block)) {
            if (!sink.Write(block)) return LastErrorOr("the WAVE file could not be written");
            written += block.size();
            if (afterBlock) afterBlock(written);
        }
        if (const auto& failure = reader.Failure()) {
            const bool shrank = failure->reason == ErrorReason::InputUnreadable &&
                                FileSize(request.input) < inputBytes;
            if (!shrank || WorkCancelled(&monitor)) return failure;
            AddPlatformWarning("the input ended early while it was read (it shrank): " +
                               failure->message);
        }
    }
    samplesWritten = written;
    if (written < dataBytes) {
        const std::vector<std::byte> header = BuildOutputHeader(chain.Format(), written, rf64);
        if (sink.Rewrite(header)) {
            AddPlatformWarning("the header counts the " + std::to_string(written) +
                               " bytes of audio written, not the " + std::to_string(dataBytes) +
                               " announced");
        } else {
            if (!WriteSilence(sink, chain.Format(), dataBytes - written))
                return LastErrorOr("the WAVE file could not be written");
            AddPlatformWarning("the last " + std::to_string(dataBytes - written) +
                               " bytes of audio are silence, as the header announced them");
            samplesWritten = dataBytes;
            silenceBytes = dataBytes - written;
        }
    }
    if (!sink.Finish()) return LastErrorOr("the WAVE file could not be written");
    return std::nullopt;
}

std::optional<PlatformError> Stream(const StreamRequest& request, WorkMonitor& monitor,
                                    StdoutTarget* standardOutput, const AfterBlockHook& afterBlock,
                                    std::uint64_t& samplesWritten, std::uint64_t& silenceBytes) {
    engine::StageChain chain;
    std::optional<ScopedNoLeadingSilence> noDelay;
    if (!request.leadingSilence) noDelay.emplace();
    if (auto failure = OpenChain(request, chain)) return failure;
    AudioBytes* audio = AudioBytesOf(chain.Stream());
    if (!audio)
        return PlatformError{ErrorCategory::Internal, std::nullopt, "the audio cannot be streamed"};
    const std::uint64_t dataBytes = audio->AudioByteCount();
    if (request.rf64 == Rf64Mode::Never && dataBytes > kMaxRiffWaveDataBytes)
        return ResultTooLargeError(
            static_cast<std::int64_t>(dataBytes / std::max<WORD>(chain.Format().nBlockAlign, 1)),
            chain.Format(), kMaxRiffWaveDataBytes);
    const bool rf64 = WritesRf64(request.rf64, dataBytes);
    const std::vector<std::byte> header = BuildOutputHeader(chain.Format(), dataBytes, rf64);
    const std::unique_ptr<Sink> sink =
        OpenSink(request, standardOutput, monitor, chain.Format(), rf64, header.size() + dataBytes);
    if (!sink) return LastErrorOr("the WAVE file could not be opened");
    if (!sink->Write(header)) return LastErrorOr("the WAVE file could not be written");
    return WriteSamples(request, chain, *sink, rf64, dataBytes, monitor, afterBlock, samplesWritten,
                        silenceBytes);
}

}  // namespace

bool StreamExtraction(const StreamRequest& request, WorkMonitor& monitor,
                      StdoutTarget* standardOutput, const AfterBlockHook& afterBlock,
                      std::uint64_t* samplesWritten, std::uint64_t* silenceBytes) {
    ScopedWorkMonitor installed(&monitor);
    std::uint64_t written = 0;
    std::uint64_t silence = 0;
    std::optional<PlatformError> failure;
    try {
        failure = Stream(request, monitor, standardOutput, afterBlock, written, silence);
    } catch (const std::bad_alloc&) {
        failure = PlatformError{ErrorCategory::Memory, std::nullopt, "no memory for the audio",
                                ErrorReason::OutOfMemory};
    }
    if (samplesWritten) *samplesWritten = written;
    if (silenceBytes) *silenceBytes = silence;
    if (failure) SetLastPlatformError(std::move(*failure));
    return !failure;
}

}  // namespace vexlo::cli
