// The film handler's audio stream: the track's packets, listed by one pass
// of the demuxer, read as the AVI file stream reads its chunks
// (avi_file_stream.h), over a source that holds the file's bytes, the
// packets that the file does not hold as one run, and the silence before a
// track that starts late.
#include "platform/film/film_audio_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/avi/avi_file_stream.h"
#include "platform/avi/stream_factories.h"
#include "platform/film/film_format_record.h"
#include "platform/film/packet_table_cache.h"
#include "platform/film/packets_past_length.h"

namespace vexlo {
namespace film {
namespace {

// Silence is listed in chunks of this many bytes at most.
constexpr std::uint64_t kSilenceChunkBytes = std::uint64_t{1} << 20;

// PCM ranges of the file whose samples are stored otherwise than in WAVE.
struct PcmRange {
    std::uint64_t offset = 0;
    std::uint32_t byteCount = 0;
};

// Bytes [0, file) are the file's, [file, file + stored) the stored packets',
// then the bytes of the packets the file holds in several runs (read from
// the file and joined), then silence. PCM that the container stores
// big-endian or signed 8-bit is turned into WAVE's form as it is read.
class FilmByteSource final : public ByteSource {
public:
    FilmByteSource(std::unique_ptr<ByteSource> file, std::vector<std::byte> stored,
                   PacketPieces pieces, std::uint64_t silenceBytes, std::byte silence,
                   const FilmTrack& track, std::vector<PcmRange> pcmRanges)
        : file_(std::move(file)),
          fileBytes_(file_->Size()),
          stored_(std::move(stored)),
          pieces_(std::move(pieces)),
          silenceBytes_(silenceBytes),
          silence_(silence),
          sampleBytes_(track.pcmSampleBytes),
          bigEndian_(track.pcmBigEndian),
          signed8_(track.pcmSigned8),
          pcmRanges_(std::move(pcmRanges)) {}

    [[nodiscard]] std::uint64_t Size() const override {
        return fileBytes_ + stored_.size() + pieces_.ByteCount() + silenceBytes_;
    }

    // The film's own file: what lies past its bytes (packets kept apart,
    // split packets, silence) follows from the file and the track's packet
    // list, so a count settled for this track holds while the file is the same.
    [[nodiscard]] std::optional<FileIdentity> Identity() const override {
        return file_->Identity();
    }

    [[nodiscard]] ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const std::uint64_t at = offset + done;
            const std::span<std::byte> rest = into.subspan(done);
            if (at < fileBytes_) {
                const auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), fileBytes_ - at));
                const ReadResult got = pcmRanges_.empty() ? file_->ReadAt(at, rest.first(take))
                                                          : ReadTurned(at, rest.first(take));
                done += got.byteCount;
                if (got.byteCount < take) return {done, got.errorNumber};
                continue;
            }
            const std::uint64_t storedAt = at - fileBytes_;
            if (storedAt < stored_.size()) {
                const auto take = static_cast<std::size_t>(
                    std::min<std::uint64_t>(rest.size(), stored_.size() - storedAt));
                std::memcpy(rest.data(), stored_.data() + storedAt, take);
                done += take;
                continue;
            }
            const std::uint64_t piecesAt = storedAt - stored_.size();
            if (piecesAt < pieces_.ByteCount()) {
                const auto take = static_cast<std::size_t>(
                    std::min<std::uint64_t>(rest.size(), pieces_.ByteCount() - piecesAt));
                const ReadResult got = pieces_.Read(*file_, piecesAt, rest.first(take));
                done += got.byteCount;
                if (got.byteCount < take) return {done, got.errorNumber};
                continue;
            }
            const std::uint64_t silenceAt = piecesAt - pieces_.ByteCount();
            if (silenceAt >= silenceBytes_) break;
            const auto take = static_cast<std::size_t>(
                std::min<std::uint64_t>(rest.size(), silenceBytes_ - silenceAt));
            std::memset(rest.data(), std::to_integer<int>(silence_), take);
            done += take;
        }
        return {done, 0};
    }

    void AdviseSequential(std::uint64_t offset, std::uint64_t byteCount) override {
        if (offset < fileBytes_)
            file_->AdviseSequential(offset, std::min(byteCount, fileBytes_ - offset));
    }

private:
    // The range holding file byte `at`, if any.
    [[nodiscard]] const PcmRange* RangeOf(std::uint64_t at) const {
        auto range = std::upper_bound(
            pcmRanges_.begin(), pcmRanges_.end(), at,
            [](std::uint64_t offset, const PcmRange& r) { return offset < r.offset; });
        if (range == pcmRanges_.begin()) return nullptr;
        --range;
        return at < range->offset + range->byteCount ? &*range : nullptr;
    }

    // File bytes read whole samples at a time, so that each sample can be
    // turned, then cut to what was asked for.
    ReadResult ReadTurned(std::uint64_t at, std::span<std::byte> into) const {
        const auto n = static_cast<std::uint64_t>(sampleBytes_);
        std::uint64_t from = at;
        if (const PcmRange* range = RangeOf(at))
            from = range->offset + (at - range->offset) / n * n;
        std::uint64_t to = at + into.size();
        if (const PcmRange* range = RangeOf(to - 1))
            to = std::min(range->offset + (to - range->offset + n - 1) / n * n,
                          range->offset + range->byteCount);
        std::vector<std::byte> whole(static_cast<std::size_t>(to - from));
        const ReadResult got = file_->ReadAt(from, whole);
        const std::size_t usable = got.byteCount > at - from ? got.byteCount - (at - from) : 0;
        const std::size_t delivered = std::min(usable, into.size());
        Transform(from, std::span(whole).first(got.byteCount));
        if (delivered > 0) std::memcpy(into.data(), whole.data() + (at - from), delivered);
        return {delivered, delivered < into.size() ? got.errorNumber : 0};
    }

    // Turns the container's PCM within file bytes [at, at + bytes.size())
    // into WAVE's: each sample's phase counts from its packet's start.
    void Transform(std::uint64_t at, std::span<std::byte> bytes) const {
        if (pcmRanges_.empty() || bytes.empty()) return;
        auto range = std::upper_bound(
            pcmRanges_.begin(), pcmRanges_.end(), at,
            [](std::uint64_t offset, const PcmRange& r) { return offset < r.offset; });
        if (range != pcmRanges_.begin()) --range;
        const std::uint64_t end = at + bytes.size();
        for (; range != pcmRanges_.end() && range->offset < end; ++range) {
            const std::uint64_t from = std::max(at, range->offset);
            const std::uint64_t to = std::min(end, range->offset + range->byteCount);
            if (from >= to) continue;
            for (std::uint64_t sample =
                     range->offset + (from - range->offset) / sampleBytes_ * sampleBytes_;
                 sample < to; sample += static_cast<std::uint64_t>(sampleBytes_))
                TransformSample(sample, at, bytes);
        }
    }

    void TransformSample(std::uint64_t sample, std::uint64_t at, std::span<std::byte> bytes) const {
        if (signed8_) {
            if (sample >= at) bytes[sample - at] ^= std::byte{0x80};
            return;
        }
        // ReadTurned reads whole samples; one cut by the end of the file stays.
        const auto n = static_cast<std::uint64_t>(sampleBytes_);
        if (sample < at || sample + n > at + bytes.size()) return;
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(sample - at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(sample - at + n));
    }

    std::unique_ptr<ByteSource> file_;
    std::uint64_t fileBytes_;
    std::vector<std::byte> stored_;
    PacketPieces pieces_;
    std::uint64_t silenceBytes_;
    std::byte silence_;
    int sampleBytes_;
    bool bigEndian_;
    bool signed8_;
    std::vector<PcmRange> pcmRanges_;  // sorted by offset; empty when nothing is turned
};

void TurnStored(std::vector<std::byte>& stored, const FilmTrack& track) {
    const auto n = static_cast<std::size_t>(track.pcmSampleBytes);
    if (track.pcmSigned8)
        for (std::byte& b : stored) b ^= std::byte{0x80};
    else if (track.pcmBigEndian && n > 1)
        for (std::size_t at = 0; at + n <= stored.size(); at += n)
            std::reverse(stored.begin() + static_cast<std::ptrdiff_t>(at),
                         stored.begin() + static_cast<std::ptrdiff_t>(at + n));
}

HRESULT Failed(const OpenFailure& failure) {
    SetLastPlatformError(failure.detail);
    return failure.code;
}

}  // namespace

FilmInspection InspectFilmSource(ByteSource& source) {
    OpenFailure failure;
    DemuxerPtr demuxer = OpenDemuxer(source, failure);
    if (!demuxer) return FilmInspection{std::nullopt, failure.detail};
    return FilmInspection{LayoutOf(*demuxer), std::nullopt};
}

FilmInspection InspectFilmFile(const char* path) {
    FileOpenFailure failure;
    auto source = FileByteSource::Open(path, &failure);
    if (!source) return FilmInspection{std::nullopt, DescribeOpenFailure(path, failure)};
    return InspectFilmSource(*source);
}

}  // namespace film

HRESULT OpenFilmAudioStreamFromSource(std::unique_ptr<ByteSource> source, PAVISTREAM* stream,
                                      std::uint32_t audioNumber, bool leadingSilence) {
    using film::FilmTrack;
    *stream = nullptr;
    try {
        // A film this process has listed, unchanged since, is not probed again.
        const std::optional<FileIdentity> identity = source->Identity();
        std::optional<film::KeptFilm> kept;
        if (identity) kept = film::KeptFilmTrack(*identity, audioNumber);
        film::OpenFailure failure;
        film::DemuxerPtr demuxer;
        if (!kept) {
            demuxer = film::OpenDemuxer(*source, failure);
            if (!demuxer) return film::Failed(failure);
        }
        const film::FilmLayout& layout = kept ? kept->layout : film::LayoutOf(*demuxer);
        if (layout.tracks.empty()) {
            SetLastPlatformError({ErrorCategory::Format, std::nullopt,
                                  "the " + layout.container + " file has no audio track",
                                  ErrorReason::NoAudioTrack});
            return AVIERR_NODATA;
        }
        if (audioNumber >= layout.tracks.size()) {
            PlatformError error{
                ErrorCategory::Format, std::nullopt,
                "the file has only " + std::to_string(layout.tracks.size()) + " audio tracks",
                ErrorReason::NoSuchTrack, static_cast<std::int64_t>(layout.tracks.size())};
            SetLastPlatformError(std::move(error));
            return AVIERR_NODATA;
        }
        const FilmTrack track = layout.tracks[audioNumber];
        const double declaredSeconds = layout.declaredSeconds;
        if (track.format.empty()) {
            PlatformError error{ErrorCategory::Unsupported, std::nullopt,
                                "audio track " + std::to_string(track.number) + " (" + track.codec +
                                    "): " + track.unsupported,
                                ErrorReason::NoDecoder};
            SetLastPlatformError(std::move(error));
            return AVIERR_NOCOMPRESSOR;
        }
        film::PacketTable table;
        if (kept) {
            table = std::move(kept->table);
        } else {
            const film::IndexListing indexed =
                film::ListPacketsFromIndex(*demuxer, audioNumber, table);
            if (indexed != film::IndexListing::Listed) {
                if (indexed == film::IndexListing::NeedsNewDemuxer) {
                    table = film::PacketTable{};
                    demuxer.reset();
                    demuxer = film::OpenDemuxer(*source, failure);
                    if (!demuxer) return film::Failed(failure);
                }
                // The pass stops at the first packet the length cannot hold.
                film::LengthAllowance pass(track, declaredSeconds);
                film::PacketAdmission admit;
                if (pass.Limited())
                    admit = [&pass](std::span<const std::byte> head) { return pass.Admit(head); };
                if (const HRESULT result = film::ListPackets(*demuxer, audioNumber, table, admit);
                    result != AVIERR_OK)
                    return result;
            }
            film::KeepPacketsTheLengthAllows(film::LengthAllowance(track, declaredSeconds), *source,
                                             table);
            film::CountPacketTableListed();
            if (identity)
                film::KeepFilmTrack(*identity, audioNumber, film::LayoutOf(*demuxer), table);
        }
        demuxer.reset();
        if (!leadingSilence) table.timing.leadingSilence = 0;

        AviAudioTrack listed;
        listed.audioNumber = audioNumber;
        listed.format = track.format;
        listed.notes = std::move(table.notes);
        const std::uint64_t fileBytes = source->Size();
        std::vector<film::PcmRange> pcmRanges;
        const bool pcm = track.pcmSampleBytes > 0;
        const std::uint64_t frameBytes = pcm ? static_cast<std::uint64_t>(track.pcmSampleBytes) *
                                                   static_cast<std::uint64_t>(track.channels)
                                             : 0;
        const bool turned =
            pcm && (track.pcmSigned8 || (track.pcmBigEndian && track.pcmSampleBytes > 1));
        std::uint64_t silenceBytes = 0;
        if (pcm) {
            // The silence before a late track is part of its bytes; priming
            // and padding do not exist for PCM.
            silenceBytes = std::uint64_t{table.timing.leadingSilence} * frameBytes;
            for (std::uint64_t at = 0; at < silenceBytes; at += film::kSilenceChunkBytes)
                listed.chunks.push_back(
                    AudioChunk{fileBytes + table.stored.size() + table.pieces.ByteCount() + at,
                               static_cast<std::uint32_t>(
                                   std::min(film::kSilenceChunkBytes, silenceBytes - at))});
            listed.sampleBytes = static_cast<std::uint32_t>(frameBytes);
        } else {
            film::AppendTiming(listed.format, table.timing);
            listed.sampleBytes = 0;  // every packet is one sample
        }
        listed.chunks.reserve(listed.chunks.size() + table.packets.size());
        for (const film::FilmPacket& packet : table.packets) {
            std::uint64_t offset = packet.offset;
            if (packet.place == film::PacketPlace::Stored) offset += fileBytes;
            if (packet.place == film::PacketPlace::Pieces)
                offset += fileBytes + table.stored.size();
            listed.chunks.push_back(AudioChunk{offset, packet.byteCount});
            if (turned && packet.place == film::PacketPlace::File)
                pcmRanges.push_back({packet.offset, packet.byteCount});
        }
        std::sort(
            pcmRanges.begin(), pcmRanges.end(),
            [](const film::PcmRange& a, const film::PcmRange& b) { return a.offset < b.offset; });
        if (turned) film::TurnStored(table.stored, track);
        const std::byte silence = pcm && track.pcmSampleBytes == 1 ? std::byte{0x80} : std::byte{0};
        auto filmSource = std::make_unique<film::FilmByteSource>(
            std::move(source), std::move(table.stored), std::move(table.pieces), silenceBytes,
            silence, track, std::move(pcmRanges));
        return MakeChunkedAudioStream(std::move(filmSource), std::move(listed), stream);
    } catch (const std::bad_alloc&) {
        return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for the film's packets");
    }
}

}  // namespace vexlo
