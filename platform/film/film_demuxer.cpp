// libavformat over a byte source: custom I/O with our reads, bounded probing,
// an interrupt tied to the work monitor, no nested opens; the listing of the
// audio tracks and the pass over one track's packets.
#include "platform/film/film_demuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "platform/avi/avifile.h"
#include "platform/base/work_monitor.h"
#include "platform/film/film_format_record.h"

namespace vexlo::film {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// Packets of the pass between two looks at the work monitor.
constexpr int kPacketsPerCancelCheck = 256;
// The seek index libavformat builds of the packets a pass reads (Ogg, MPEG
// streams...) is never used: the pass keeps it this small. A large one costs
// a move of its entries for each packet whose time is out of order (a
// hostile Ogg of a million tiny packets spent half its pass in them).
constexpr unsigned kPassIndexEntries = 64;
// The largest block FFmpeg's libraries may allocate at once, in this process:
// far above the index of a day-long film (some 100 MB) or any frame a
// decoder holds, far below what a lying header asks for.
constexpr std::size_t kMaxLibraryAllocation = std::size_t{256} << 20;
// How far after its unit's position a packet's bytes are looked for: a
// Matroska block's header and lace sizes, a QuickTime sample's nothing.
constexpr std::uint64_t kPacketSearchBytes = 512;
// A packet the file holds in several runs (MPEG-TS, MPEG-PS): the runs are
// found one after another, each at most kMaxPieceGapBytes after the one
// before (the container's headers and other streams' packets lie between),
// runs shorter than kMinPieceBytes at most kShortPieceReachBytes after, within
// a span of the file no larger than kMaxPieceSpanFactor times the packet
// plus one gap. The file is searched through a window of kPieceWindowBytes.
constexpr std::uint64_t kMaxPieceGapBytes = std::uint64_t{128} << 10;
constexpr std::size_t kMinPieceBytes = 8;
constexpr std::uint64_t kMaxPieceSpanFactor = 8;
constexpr std::uint64_t kPieceWindowBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kShortPieceReachBytes = 512;
// Packets whose runs are not found before the search is given up for the
// track (its bytes are not in the file as they are: Matroska's header
// stripping), unless at least as many were found.
constexpr std::uint32_t kPieceMissesBeforeGivingUp = 32;
// A track listed from an MP4/QuickTime sample table: its first packets are
// read (their skip counts) up to kLeadingPacketsRead, its last
// kTrailingPacketsRead (the padding at the end); a shorter track is read
// whole.
constexpr int kLeadingPacketsRead = 64;
constexpr int kTrailingPacketsRead = 8;
constexpr int kMinPacketsForTable = 2 * kLeadingPacketsRead;

// The I/O state libavformat calls back into.
struct FileIo {
    ByteSource* source = nullptr;
    std::uint64_t position = 0;
    int readError = 0;  // the errno of a read that failed, for the caller
    WorkMonitor* monitor = nullptr;
    // While the pass over the packets runs: the monitor whose Listing phase
    // the bytes read advance.
    WorkMonitor* pass = nullptr;
};

int ReadPacketCallback(void* opaque, uint8_t* buffer, int size) {
    auto& io = *static_cast<FileIo*>(opaque);
    if (size <= 0) return 0;
    const std::uint64_t total = io.source->Size();
    if (io.position >= total) return AVERROR_EOF;
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), total - io.position));
    const ReadResult got =
        io.source->ReadAt(io.position, {reinterpret_cast<std::byte*>(buffer), wanted});
    if (got.byteCount == 0) {
        if (got.errorNumber != 0) {
            io.readError = got.errorNumber;
            return AVERROR(got.errorNumber);
        }
        return AVERROR_EOF;  // the file shrank
    }
    io.position += got.byteCount;
    if (io.pass) io.pass->Advance(got.byteCount);
    return static_cast<int>(got.byteCount);
}

int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
    auto& io = *static_cast<FileIo*>(opaque);
    const auto total = static_cast<std::int64_t>(io.source->Size());
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return total;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<std::int64_t>(io.position) + offset;
            break;
        case SEEK_END:
            target = total + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    io.position = static_cast<std::uint64_t>(target);
    return target;
}

int InterruptCallback(void* opaque) {
    return WorkCancelled(static_cast<const FileIo*>(opaque)->monitor) ? 1 : 0;
}

// The pass over a track's packets as a phase of the work monitor (if any)
// over the file's bytes: those before the place the next read begins, then
// every byte read until the pass ends. The pass reads on from there, in order.
class PassProgress {
public:
    PassProgress(FileIo& io, std::uint64_t fileBytes) : io_(io) {
        if (!io.monitor) return;
        io.monitor->Begin(WorkPhase::Listing, fileBytes);
        io.monitor->Advance(std::min(io.position, fileBytes));
        io.pass = io.monitor;
    }
    ~PassProgress() { io_.pass = nullptr; }
    PassProgress(const PassProgress&) = delete;
    PassProgress& operator=(const PassProgress&) = delete;

private:
    FileIo& io_;
};

// No demuxer may open another file or address: a playlist, a reference to
// another file or a fragment list names them, and only the file chosen is read.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

std::string Tag(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    if (!entry || !entry->value) return {};
    std::string value(entry->value);
    // A label for a listing: one line, of a sensible length.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (value.size() > 200) value.resize(200);
    return value;
}

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

class Demuxer {
public:
    ~Demuxer() {
        if (context_) avformat_close_input(&context_);
        if (avio_) {
            av_freep(&avio_->buffer);
            avio_context_free(&avio_);
        }
    }

    HRESULT Open(ByteSource& source, OpenFailure& failure) {
        io_.source = &source;
        io_.monitor = CurrentWorkMonitor();
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer) return Failed(failure, AVIERR_MEMORY, "no memory for reading the film");
        avio_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &io_, ReadPacketCallback, nullptr,
                                   SeekCallback);
        if (!avio_) {
            av_free(buffer);
            return Failed(failure, AVIERR_MEMORY, "no memory for reading the film");
        }
        context_ = avformat_alloc_context();
        if (!context_) return Failed(failure, AVIERR_MEMORY, "no memory for reading the film");
        context_->pb = avio_;
        context_->flags |= AVFMT_FLAG_CUSTOM_IO;
        context_->probesize = kProbeBytes;
        context_->max_analyze_duration = kAnalyzeMicroseconds;
        context_->format_probesize = 1 << 20;
        context_->max_streams = kMaxStreams;
        context_->fps_probe_size = 0;
        context_->skip_estimate_duration_from_pts = 1;
        context_->interrupt_callback = {InterruptCallback, &io_};
        context_->io_open = RefuseOpen;
        const int opened = avformat_open_input(&context_, nullptr, nullptr, nullptr);
        if (opened < 0) {
            context_ = nullptr;  // freed by avformat_open_input
            return OpenFailed(failure, opened);
        }
        const std::string name = context_->iformat->name;
        if (name == "avi")
            return Failed(failure, AVIERR_BADFORMAT, "libavformat takes the file as AVI",
                          ErrorReason::NotAnAviFile);
        // Containers whose headers carry every stream's parameters need no
        // analysis; the others (MPEG streams, FLV) are analysed within the bounds.
        const int found = avformat_find_stream_info(context_, nullptr);
        if (WorkCancelled(io_.monitor))
            return Failed(failure, AVIERR_USERABORT, "cancelled", ErrorReason::Cancelled);
        if (found < 0 && context_->nb_streams == 0) return OpenFailed(failure, found);
        Describe();
        return AVIERR_OK;
    }

    [[nodiscard]] const FilmLayout& Layout() const { return layout_; }

    HRESULT List(std::size_t track, PacketTable& table, const PacketAdmission& admit) {
        if (track >= layout_.tracks.size()) return AVIERR_BADPARAM;
        const int wanted = layout_.tracks[track].streamIndex;
        for (unsigned i = 0; i < context_->nb_streams; ++i)
            context_->streams[i]->discard =
                static_cast<int>(i) == wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        // PCM that is turned as it is read is kept in the store, where it is
        // turned once.
        const FilmTrack& listed = layout_.tracks[track];
        piecesAllowed_ = !(listed.pcmSigned8 || (listed.pcmBigEndian && listed.pcmSampleBytes > 1));
        context_->max_index_size = kPassIndexEntries * sizeof(AVIndexEntry);
        // The pass reads on from where opening left off: the packets that the
        // analysis read are kept by libavformat and come first.
        AVPacket* packet = av_packet_alloc();
        if (!packet) return NoMemory();
        const std::uint64_t fileBytes = io_.source->Size();
        const PassProgress progress(io_, fileBytes);
        std::vector<std::byte> check;
        bool leading = true;
        std::int64_t firstPts = AV_NOPTS_VALUE;
        HRESULT result = AVIERR_OK;
        for (int step = 0;; ++step) {
            if (step % kPacketsPerCancelCheck == 0 && WorkCancelled(io_.monitor)) {
                result = Fail(AVIERR_USERABORT, ErrorCategory::Cancelled, "cancelled");
                break;
            }
            const int read = av_read_frame(context_, packet);
            if (read == AVERROR_EOF) break;
            if (read < 0) {
                if (read == AVERROR_EXIT || WorkCancelled(io_.monitor)) {
                    result = Fail(AVIERR_USERABORT, ErrorCategory::Cancelled, "cancelled");
                    break;
                }
                if (read == AVERROR(ENOMEM)) {
                    result = NoMemory();
                    break;
                }
                if (io_.readError != 0) {
                    SetLastPlatformError(
                        {ErrorCategory::Io, io_.position,
                         "cannot read the film: " + ErrorText(AVERROR(io_.readError)),
                         ErrorReason::InputUnreadable});
                    result = AVIERR_FILEREAD;
                    break;
                }
                table.notes.push_back("the film ends in damage after " +
                                      std::to_string(table.packets.size()) + " audio packets (" +
                                      ErrorText(read) + "); the audio before it is kept");
                break;
            }
            if (packet->stream_index == wanted && packet->size > 0) {
                if (firstPts == AV_NOPTS_VALUE) firstPts = packet->pts;
                const bool admitted =
                    !admit || admit(std::span(reinterpret_cast<const std::byte*>(packet->data),
                                              std::min(packet->size, 2)));
                if (packet->flags & AV_PKT_FLAG_CORRUPT)
                    table.notes.push_back("audio packet " + std::to_string(table.packets.size()) +
                                          " is damaged");
                try {
                    Keep(*packet, fileBytes, check, table);
                } catch (const std::bad_alloc&) {
                    av_packet_free(&packet);
                    return NoMemory();
                }
                TakeSkip(*packet, leading, table.timing);
                if (!admitted) {
                    table.stoppedEarly = true;
                    av_packet_unref(packet);
                    break;
                }
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (result == AVIERR_OK)
            table.timing.leadingSilence = LeadingSilence(wanted, firstPts, table.timing);
        return result;
    }

    // MP4 and QuickTime files carry the offset and size of every sample in
    // their index, which libavformat holds after opening: the track's
    // packets are listed from it, with no pass over the file. Its first
    // packets and its last are read as the pass reads them, for what they
    // say about the samples the decoder drops and the track's first time,
    // and to check that the index gives the packets the demuxer gives, as
    // they are in the file.
    IndexListing ListFromIndex(std::size_t track, PacketTable& table) {
        if (track >= layout_.tracks.size()) return IndexListing::NotThisFile;
        const FilmTrack& listed = layout_.tracks[track];
        if (layout_.containerShortName.rfind("mov,", 0) != 0 || listed.pcmSampleBytes != 0)
            return IndexListing::NotThisFile;
        const int wanted = listed.streamIndex;
        AVStream* stream = context_->streams[wanted];
        const int count = avformat_index_get_entries_count(stream);
        if (count < kMinPacketsForTable || stream->nb_frames != count)
            return IndexListing::NotThisFile;
        const std::uint64_t fileBytes = io_.source->Size();
        std::vector<FilmPacket> packets;
        try {
            packets.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
                if (!entry || entry->pos < 0 || entry->size <= 0 ||
                    static_cast<std::uint64_t>(entry->pos) +
                            static_cast<std::uint64_t>(entry->size) >
                        fileBytes)
                    return IndexListing::NotThisFile;
                packets.push_back(FilmPacket{static_cast<std::uint64_t>(entry->pos),
                                             static_cast<std::uint32_t>(entry->size),
                                             PacketPlace::File});
            }
        } catch (const std::bad_alloc&) { return IndexListing::NotThisFile; }
        for (unsigned i = 0; i < context_->nb_streams; ++i)
            context_->streams[i]->discard =
                static_cast<int>(i) == wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        AVPacket* packet = av_packet_alloc();
        if (!packet) return IndexListing::NotThisFile;
        TrackTiming timing;
        std::int64_t firstPts = AV_NOPTS_VALUE;
        bool leading = true;
        bool agrees = true;
        std::vector<std::byte> check;
        // Reads the packets from index entry `from` on, `reads` of them at
        // most (or to the end): each must be the entry's bytes.
        const auto readFrom = [&](int from, int reads, bool toEnd) {
            int at = from;
            int others = 0;
            for (; agrees && (toEnd || at < from + reads); ++at) {
                const int read = av_read_frame(context_, packet);
                if (read == AVERROR_EOF) break;
                if (read < 0) return false;
                // Packets of other streams that opening read come first.
                if (packet->stream_index != wanted) {
                    av_packet_unref(packet);
                    if (++others > kMaxStreams * kLeadingPacketsRead) return false;
                    --at;
                    continue;
                }
                if (at >= count) {
                    av_packet_unref(packet);
                    return false;
                }
                const bool same = !(packet->flags & AV_PKT_FLAG_CORRUPT) &&
                                  packet->pos == static_cast<std::int64_t>(packets[at].offset) &&
                                  packet->size == static_cast<int>(packets[at].byteCount) &&
                                  SameAsFile(*packet, packets[at].offset, check);
                if (!same) {
                    av_packet_unref(packet);
                    return false;
                }
                if (firstPts == AV_NOPTS_VALUE && at == 0) firstPts = packet->pts;
                if (!toEnd) {
                    TakeSkip(*packet, leading, timing);
                    if (!leading && at >= 1) {
                        av_packet_unref(packet);
                        ++at;
                        break;
                    }
                } else {
                    std::size_t size = 0;
                    const uint8_t* side =
                        av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
                    if (side && size >= 8) {
                        if (side[0] | side[1] | side[2] | side[3]) agrees = false;
                        const std::uint32_t end = side[4] | side[5] << 8 | side[6] << 16 |
                                                  static_cast<std::uint32_t>(side[7]) << 24;
                        if (end > 0) timing.discardEnd = std::min(end, kMaxTimingFrames);
                    }
                }
                av_packet_unref(packet);
            }
            return agrees && (!toEnd || at == count);
        };
        bool ok = readFrom(0, kLeadingPacketsRead, false) && !leading;
        if (ok) {
            const int tail = count - kTrailingPacketsRead;
            const AVIndexEntry* entry = avformat_index_get_entry(stream, tail);
            ok = entry && av_seek_frame(context_, wanted, entry->timestamp,
                                        AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
            // The seek lands on the entry, or on an earlier one of the same time.
            int from = tail;
            if (ok) {
                while (from > 0) {
                    const AVIndexEntry* before = avformat_index_get_entry(stream, from - 1);
                    if (!before || before->timestamp != entry->timestamp) break;
                    --from;
                }
                ok = readFrom(from, 0, true);
            }
        }
        av_packet_free(&packet);
        if (!ok || firstPts == AV_NOPTS_VALUE) return IndexListing::NeedsNewDemuxer;
        table.packets = std::move(packets);
        table.timing = timing;
        table.timing.leadingSilence = LeadingSilence(wanted, firstPts, table.timing);
        return IndexListing::Listed;
    }

private:
    // Whether the packet's bytes are the file's at `offset`.
    bool SameAsFile(const AVPacket& packet, std::uint64_t offset, std::vector<std::byte>& check) {
        check.resize(static_cast<std::size_t>(packet.size));
        const ReadResult got = io_.source->ReadAt(offset, check);
        return got.byteCount == check.size() &&
               std::memcmp(check.data(), packet.data, check.size()) == 0;
    }

    HRESULT Failed(OpenFailure& failure, HRESULT code, std::string message,
                   ErrorReason reason = ErrorReason::Unspecified) {
        failure.code = code;
        failure.detail =
            PlatformError{code == AVIERR_MEMORY ? ErrorCategory::Memory : ErrorCategory::Format,
                          std::nullopt, std::move(message), reason};
        if (code == AVIERR_MEMORY) failure.detail.reason = ErrorReason::OutOfMemory;
        return code;
    }

    HRESULT OpenFailed(OpenFailure& failure, int code) {
        if (code == AVERROR_EXIT || WorkCancelled(io_.monitor))
            return Failed(failure, AVIERR_USERABORT, "cancelled", ErrorReason::Cancelled);
        if (code == AVERROR(ENOMEM))
            return Failed(failure, AVIERR_MEMORY, "no memory for reading the film");
        if (io_.readError != 0) {
            Failed(failure, AVIERR_FILEREAD,
                   "cannot read the file: " + ErrorText(AVERROR(io_.readError)),
                   ErrorReason::InputUnreadable);
            failure.detail.category = ErrorCategory::Io;
            return AVIERR_FILEREAD;
        }
        // A QuickTime or MP4 file whose index (moov) never arrived: libavformat
        // recognises the container, and finds no index to read it by.
        if (LooksLikeIsoMedia())
            return Failed(failure, AVIERR_BADFORMAT,
                          "the MP4/QuickTime index (moov) is missing: the file was not written "
                          "or downloaded to its end",
                          ErrorReason::IndexMissing);
        return Failed(failure, AVIERR_BADFORMAT,
                      "neither an AVI file nor a film libavformat reads (" + ErrorText(code) + ")",
                      ErrorReason::NotAnAviFile);
    }

    // Whether the file begins with ISO media boxes: a size, then ftyp, mdat,
    // moov, free, skip or wide.
    bool LooksLikeIsoMedia() {
        std::byte head[8] = {};
        const ReadResult got = io_.source->ReadAt(0, head);
        if (got.byteCount < 8) return false;
        const char* kinds[] = {"ftyp", "mdat", "moov", "free", "skip", "wide", "pnot"};
        for (const char* kind : kinds)
            if (std::memcmp(head + 4, kind, 4) == 0) return true;
        return false;
    }

    HRESULT NoMemory() {
        return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for the film's packets");
    }

    void Describe() {
        layout_.container =
            context_->iformat->long_name ? context_->iformat->long_name : context_->iformat->name;
        layout_.containerShortName = context_->iformat->name;
        if (context_->duration != AV_NOPTS_VALUE && context_->duration > 0)
            layout_.declaredSeconds = static_cast<double>(context_->duration) / AV_TIME_BASE;
        for (unsigned i = 0; i < context_->nb_streams; ++i) {
            const AVStream* stream = context_->streams[i];
            const AVCodecParameters* parameters = stream->codecpar;
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
                stream->time_base.num > 0 && stream->time_base.den > 0)
                layout_.declaredSeconds =
                    std::max(layout_.declaredSeconds,
                             static_cast<double>(stream->duration) * av_q2d(stream->time_base));
            if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            FilmTrack track;
            track.number = static_cast<std::uint32_t>(layout_.tracks.size() + 1);
            track.streamIndex = static_cast<int>(i);
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
            track.codecShortName = descriptor ? descriptor->name : "unknown";
            track.codec =
                descriptor && descriptor->long_name ? descriptor->long_name : track.codecShortName;
            track.channels = parameters->ch_layout.nb_channels;
            track.samplesPerSecond = parameters->sample_rate;
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                track.durationSeconds =
                    static_cast<double>(stream->duration) * av_q2d(stream->time_base);
            else if (context_->duration != AV_NOPTS_VALUE && context_->duration > 0)
                track.durationSeconds = static_cast<double>(context_->duration) / AV_TIME_BASE;
            track.language = Tag(stream->metadata, "language");
            if (track.language == "und") track.language.clear();
            track.title = Tag(stream->metadata, "title");
            BuildFormatRecord(*parameters, track);
            layout_.tracks.push_back(std::move(track));
        }
    }

    // A track whose first sample kept (after the priming the decoder drops)
    // comes after the film's start begins with that much silence, so that
    // it lines up with the video.
    std::uint32_t LeadingSilence(int streamIndex, std::int64_t firstPts,
                                 const TrackTiming& timing) const {
        const AVStream* stream = context_->streams[streamIndex];
        const int rate = stream->codecpar->sample_rate;
        if (firstPts == AV_NOPTS_VALUE || rate <= 0) return 0;
        const std::int64_t filmStart =
            context_->start_time == AV_NOPTS_VALUE ? 0 : context_->start_time;
        const std::int64_t start = av_rescale_q(firstPts, stream->time_base, AV_TIME_BASE_Q) +
                                   av_rescale(timing.skipStart, AV_TIME_BASE, rate);
        if (start <= filmStart) return 0;
        const std::int64_t frames = av_rescale(start - filmStart, rate, AV_TIME_BASE);
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(frames, 0, kMaxTimingFrames));
    }

    // Lists the packet: as file bytes where the file holds exactly them as
    // one run, else in the table's own store. The packet's position is
    // where the container's unit begins (a Matroska block, with its header
    // and the lace sizes before the frames; the next frame of a laced block
    // has the same position), so its bytes are looked for a little after it.
    void Keep(const AVPacket& packet, std::uint64_t fileBytes, std::vector<std::byte>& check,
              PacketTable& table) {
        const auto size = static_cast<std::size_t>(packet.size);
        if (packet.pos >= 0 && static_cast<std::uint64_t>(packet.pos) < fileBytes) {
            std::uint64_t from = static_cast<std::uint64_t>(packet.pos);
            if (packet.pos == lastPos_ && lastEnd_ > from) from = lastEnd_;
            const std::uint64_t window =
                std::min<std::uint64_t>(fileBytes - from, size + kPacketSearchBytes);
            if (window >= size) {
                check.resize(static_cast<std::size_t>(window));
                const ReadResult got = io_.source->ReadAt(from, check);
                const auto* wanted = reinterpret_cast<const std::byte*>(packet.data);
                for (std::size_t at = 0; size > 0 && at + size <= got.byteCount; ++at) {
                    if (check[at] != wanted[0] || std::memcmp(check.data() + at, wanted, size) != 0)
                        continue;
                    table.packets.push_back(
                        FilmPacket{from + at, static_cast<std::uint32_t>(size), PacketPlace::File});
                    lastPos_ = packet.pos;
                    lastEnd_ = from + at + size;
                    foundEnd_ = std::max(foundEnd_, lastEnd_);
                    return;
                }
            }
        }
        if (FindPieces(packet, fileBytes, table)) return;
        table.packets.push_back(
            FilmPacket{table.stored.size(), static_cast<std::uint32_t>(size), PacketPlace::Stored});
        const auto* bytes = reinterpret_cast<const std::byte*>(packet.data);
        table.stored.insert(table.stored.end(), bytes, bytes + size);
    }

    // Makes the search window hold file bytes [from, to) as far as the file
    // has them; returns where the window's bytes end.
    std::uint64_t Window(std::uint64_t from, std::uint64_t to, std::uint64_t fileBytes) {
        to = std::min(to, fileBytes);
        const std::uint64_t end = windowStart_ + window_.size();
        if (from >= windowStart_ && to <= end) return end;
        const std::uint64_t want =
            std::min(std::max(to > from ? to - from : 0, kPieceWindowBytes), fileBytes - from);
        window_.resize(static_cast<std::size_t>(want));
        const ReadResult got = io_.source->ReadAt(from, window_);
        window_.resize(got.byteCount);
        windowStart_ = from;
        return from + got.byteCount;
    }

    // Where `needle` first lies in the file within [from, from + reach +
    // its length), counting the bytes looked through into `scanned`.
    std::optional<std::uint64_t> Search(std::uint64_t from, const std::byte* needle,
                                        std::size_t length, std::uint64_t reach,
                                        std::uint64_t fileBytes, std::uint64_t& scanned) {
        const std::uint64_t limit = from + reach + length;
        const std::uint64_t searchEnd = std::min(Window(from, limit, fileBytes), limit);
        if (searchEnd < from + length) return std::nullopt;
        const std::byte* hay = window_.data() + (from - windowStart_);
        const void* found = memmem(hay, static_cast<std::size_t>(searchEnd - from), needle, length);
        if (!found) {
            scanned += searchEnd - from;
            return std::nullopt;
        }
        const auto at = static_cast<std::uint64_t>(static_cast<const std::byte*>(found) - hay);
        scanned += at;
        return from + at;
    }

    // Lists the packet as the runs of the file that make it up, found one
    // after another from where the last packet found in the file ended (or
    // its unit's position). Every run holds exactly the packet's next bytes,
    // so the runs joined are the packet whatever they are: a run found too
    // early (a few bytes that happen to match) costs one more run, and the
    // search goes on after it, still before the bytes' true place.
    bool FindPieces(const AVPacket& packet, std::uint64_t fileBytes, PacketTable& table) {
        // The unit's position may be one unit late (a parser's frame that began
        // in the unit before), or unknown (a parser's frame that began in
        // the middle of one): the search starts where the last packet found
        // ended, when that is not far before.
        if (!piecesAllowed_ || (packet.pos < 0 && foundEnd_ == 0)) return false;
        const std::uint64_t pos =
            packet.pos < 0 ? foundEnd_ : static_cast<std::uint64_t>(packet.pos);
        if (pos >= fileBytes) return false;
        const auto* wanted = reinterpret_cast<const std::byte*>(packet.data);
        const auto size = static_cast<std::size_t>(packet.size);
        std::uint64_t cursor =
            foundEnd_ > 0 && foundEnd_ + kMaxPieceGapBytes >= pos ? foundEnd_ : pos;
        const std::uint64_t spanLimit = kMaxPieceSpanFactor * size + kMaxPieceGapBytes;
        const std::uint64_t scanLimit = 2 * spanLimit + 4 * kMaxPieceGapBytes;
        std::uint64_t scanned = 0;
        std::uint64_t first = 0;
        ranges_.clear();
        for (std::size_t done = 0; done < size;) {
            if (cursor >= fileBytes || scanned > scanLimit) return Missed();
            // The next bytes most often follow at once (the packet before
            // ended where this one begins); else after a header or other
            // streams' packets; a run shorter than kMinPieceBytes (the end
            // of a pack or of a transport packet) lies close by.
            std::optional<std::uint64_t> at;
            if (Window(cursor, cursor + 1, fileBytes) > cursor &&
                window_[static_cast<std::size_t>(cursor - windowStart_)] == wanted[done])
                at = cursor;
            const std::size_t need = std::min(size - done, kMinPieceBytes);
            if (!at)
                at = Search(cursor, wanted + done, need, kMaxPieceGapBytes, fileBytes, scanned);
            for (std::size_t shorter = need - 1; !at && shorter > 0; --shorter)
                at = Search(cursor, wanted + done, shorter, kShortPieceReachBytes, fileBytes,
                            scanned);
            if (!at) return Missed();
            if (ranges_.empty()) first = *at;
            const std::uint64_t end = Window(*at, *at + (size - done), fileBytes);
            const auto avail =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - done, end - *at));
            const std::byte* there = window_.data() + (*at - windowStart_);
            const auto length = static_cast<std::size_t>(
                std::mismatch(wanted + done, wanted + done + avail, there).first - (wanted + done));
            ranges_.push_back(FileRange{*at, static_cast<std::uint32_t>(length)});
            done += length;
            cursor = *at + length;
            if (cursor - first > spanLimit) return Missed();
        }
        ++piecesFound_;
        foundEnd_ = cursor;
        if (ranges_.size() == 1) {
            table.packets.push_back(
                FilmPacket{ranges_[0].offset, static_cast<std::uint32_t>(size), PacketPlace::File});
            return true;
        }
        const std::uint64_t offset = table.pieces.Add(ranges_);
        table.packets.push_back(
            FilmPacket{offset, static_cast<std::uint32_t>(size), PacketPlace::Pieces});
        return true;
    }

    bool Missed() {
        if (++pieceMisses_ >= kPieceMissesBeforeGivingUp && pieceMisses_ > piecesFound_)
            piecesAllowed_ = false;
        return false;
    }

    // Samples the demuxer says the decoder drops (priming, padding, edit
    // lists): at the start from the first packets, as long as each says so,
    // at the end from the last that does.
    static void TakeSkip(const AVPacket& packet, bool& leading, TrackTiming& timing) {
        std::size_t size = 0;
        const uint8_t* side = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (!side || size < 8) {
            leading = false;
            return;
        }
        const auto u32 = [side](int at) {
            return side[at] | side[at + 1] << 8 | side[at + 2] << 16 |
                   static_cast<std::uint32_t>(side[at + 3]) << 24;
        };
        if (leading && u32(0) > 0)
            timing.skipStart = std::min<std::uint32_t>(
                timing.skipStart + std::min(u32(0), kMaxTimingFrames), kMaxTimingFrames);
        else leading = false;
        if (u32(4) > 0) timing.discardEnd = std::min(u32(4), kMaxTimingFrames);
    }

    FileIo io_;
    AVIOContext* avio_ = nullptr;
    AVFormatContext* context_ = nullptr;
    FilmLayout layout_;
    std::int64_t lastPos_ = -1;  // the last packet found in the file: its unit's position
    std::uint64_t lastEnd_ = 0;  // and where its bytes end
    // The search for packets held in several runs.
    bool piecesAllowed_ = true;
    std::uint64_t foundEnd_ = 0;  // where the last packet found in the file ends
    std::uint32_t piecesFound_ = 0;
    std::uint32_t pieceMisses_ = 0;
    std::vector<FileRange> ranges_;
    std::vector<std::byte> window_;
    std::uint64_t windowStart_ = 0;
};

DemuxerPtr OpenDemuxer(ByteSource& source, OpenFailure& failure) {
    // FFmpeg's libraries would print every damaged packet on standard error.
    // And a demuxer sizes its index by what the headers claim (an MP4 of a
    // few kilobytes that claims billions of samples of one size): no single
    // allocation of FFmpeg's may exceed kMaxLibraryAllocation, so such a
    // file fails for want of memory instead of taking gigabytes.
    static const bool prepared =
        (av_log_set_level(AV_LOG_FATAL), av_max_alloc(kMaxLibraryAllocation), true);
    (void)prepared;
    DemuxerPtr demuxer(new (std::nothrow) Demuxer);
    if (!demuxer) {
        failure = {AVIERR_MEMORY,
                   PlatformError{ErrorCategory::Memory, std::nullopt,
                                 "no memory for reading the film", ErrorReason::OutOfMemory}};
        return nullptr;
    }
    try {
        if (demuxer->Open(source, failure) != AVIERR_OK) return nullptr;
    } catch (const std::bad_alloc&) {
        failure = {AVIERR_MEMORY,
                   PlatformError{ErrorCategory::Memory, std::nullopt,
                                 "no memory for reading the film", ErrorReason::OutOfMemory}};
        return nullptr;
    }
    return demuxer;
}

const FilmLayout& LayoutOf(const Demuxer& demuxer) { return demuxer.Layout(); }

HRESULT ListPackets(Demuxer& demuxer, std::size_t track, PacketTable& table,
                    const PacketAdmission& admit) {
    return demuxer.List(track, table, admit);
}

IndexListing ListPacketsFromIndex(Demuxer& demuxer, std::size_t track, PacketTable& table) {
    return demuxer.ListFromIndex(track, table);
}

void CloseDemuxer(Demuxer* demuxer) { delete demuxer; }

}  // namespace vexlo::film
