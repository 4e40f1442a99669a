// A film of any container that libavformat demuxes (Matroska, MP4/MOV, MPEG
// transport and program streams, FLV, ASF, Ogg...), opened over one of our
// byte sources: what its audio tracks are, and one pass over the packets of
// one of them that lists where each lies.
//
// The file is probed by its content only. libavformat reads it through the
// source (cancellable, our own error numbers), with its probing and analysis
// bounded and no other file or address ever opened (a playlist or a
// reference names other files: it is refused). AVI files are no films here:
// the AVI reader keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/byte_source.h"
#include "platform/base/own_format_records.h"
#include "platform/base/platform_error.h"
#include "platform/film/packet_pieces.h"

namespace vexlo::film {

// Bounds on what opening a film may cost, whatever the file claims.
inline constexpr std::int64_t kProbeBytes = std::int64_t{5} << 20;
inline constexpr std::int64_t kAnalyzeMicroseconds = 5'000'000;
inline constexpr int kMaxStreams = 200;

struct FilmTrack {
    std::uint32_t number = 0;    // 1-based among the audio tracks
    int streamIndex = -1;        // libavformat's stream number
    std::string codec;           // FFmpeg's long name of the codec ("AAC (Advanced Audio Coding)")
    std::string codecShortName;  // "aac"
    int channels = 0;
    int samplesPerSecond = 0;
    double durationSeconds = 0;     // from the container; 0 when it gives none
    std::string language;           // as the container has it ("jpn", "eng"), or ""
    std::string title;              // or ""
    std::vector<std::byte> format;  // the track's format record, or empty: its codec is unknown
    std::string unsupported;        // why there is no record
    // PCM, delivered as the little-endian PCM of a WAVE file: the bytes of
    // a sample (0: not PCM), and what turns the container's into those.
    int pcmSampleBytes = 0;
    bool pcmBigEndian = false;
    bool pcmSigned8 = false;  // 8-bit signed, which WAVE stores unsigned
};

struct FilmLayout {
    std::string container;  // libavformat's long name of the format ("Matroska / WebM")
    std::string containerShortName;
    std::vector<FilmTrack> tracks;  // audio tracks only
    // The longest length the container declares, the film's or any
    // stream's, in seconds; 0 when it declares none.
    double declaredSeconds = 0;
};

// Where an audio packet's bytes are: one run of the file; several runs of
// it (listed in the table's pieces); or, where the file does not hold them
// as they are (Matroska's header stripping, damage), the pass's own store.
enum class PacketPlace : std::uint8_t { File, Pieces, Stored };

// One audio packet: where its bytes begin (a file offset, or an offset among
// the pieces' or the store's bytes) and how many there are.
struct FilmPacket {
    std::uint64_t offset = 0;
    std::uint32_t byteCount = 0;
    PacketPlace place = PacketPlace::File;
};

struct PacketTable {
    std::vector<FilmPacket> packets;
    PacketPieces pieces;            // the packets the file holds in several runs
    std::vector<std::byte> stored;  // the bytes of the packets not in the file
    TrackTiming timing;
    std::vector<std::string> notes;  // damage met on the way
    // The pass stopped at a packet it was not to admit (ListPackets'
    // admit), its last: the file may hold more, uncounted.
    bool stoppedEarly = false;
};

class Demuxer;
void CloseDemuxer(Demuxer* demuxer);
struct DemuxerCloser {
    void operator()(Demuxer* demuxer) const { CloseDemuxer(demuxer); }
};
using DemuxerPtr = std::unique_ptr<Demuxer, DemuxerCloser>;

struct OpenFailure {
    HRESULT code = 0;  // AVIERR_BADFORMAT (reason NotAnAviFile: no film either, or IndexMissing),
                       // AVIERR_FILEREAD, AVIERR_USERABORT, AVIERR_MEMORY
    PlatformError detail;
};

// Opens `source` (which must outlive the demuxer). Null with `failure` set when
// libavformat does not take the file, or takes it as AVI.
[[nodiscard]] DemuxerPtr OpenDemuxer(ByteSource& source, OpenFailure& failure);

[[nodiscard]] const FilmLayout& LayoutOf(const Demuxer& demuxer);

// Reads every packet of audio track `track` (an index into the layout's
// tracks), to the end of the file or to the point where the file is cut
// off or broken beyond repair (a note says so), and lists them; or, when
// `admit` (given a packet's first two bytes, or fewer) refuses a packet,
// lists that one and stops (the table's stoppedEarly says so). Reads the
// calling thread's work monitor: stops with AVIERR_USERABORT when it is
// cancelled. Fails with AVIERR_FILEREAD, AVIERR_MEMORY.
using PacketAdmission = std::function<bool(std::span<const std::byte> head)>;
[[nodiscard]] HRESULT ListPackets(Demuxer& demuxer, std::size_t track, PacketTable& table,
                                  const PacketAdmission& admit = {});

// Lists the packets of an MP4/QuickTime track from the file's own index,
// reading only its first and last packets (for the samples the decoder
// drops and the track's first time): what ListPackets would list.
enum class IndexListing {
    Listed,
    NotThisFile,      // no such index (another container, a fragmented MP4): nothing was read
    NeedsNewDemuxer,  // the packets read disagree with the index (an encrypted file): the
                      // demuxer has been read from, and ListPackets needs one opened anew
};
[[nodiscard]] IndexListing ListPacketsFromIndex(Demuxer& demuxer, std::size_t track,
                                                PacketTable& table);

}  // namespace vexlo::film
