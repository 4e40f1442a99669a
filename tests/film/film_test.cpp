// Films in other containers, made with the ffmpeg command line and with
// GStreamer's muxers, through the dialog's engine and the tool: what ffmpeg
// decodes from the same track (sample counts, and the samples themselves at
// the source's own rate; SNR after conversion), the tool against the engine
// byte for byte, PCM copied exactly, the tracks and their languages, the
// start delay, and files cut off at several points.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/extract_wave.h"
#include "platform/avi/avifile.h"
#include "platform/avi/byte_source.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/film/film_demuxer.h"
#include "platform/film/packet_pieces.h"
#include "platform/film/packet_table_cache.h"
#include "platform/film/packets_past_length.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 6;

std::string Tone(int rate, double seconds = kSeconds) {
    return "-f lavfi -i " +
           ShellQuote("aevalsrc=0.3*sin(2*PI*(300+40*sin(t))*t)+0.05*random(0):s=" +
                      std::to_string(rate) + ":d=" + std::to_string(seconds));
}

std::string Video(double seconds = kSeconds) {
    return "-f lavfi -i testsrc=size=64x48:rate=10:duration=" + std::to_string(seconds);
}

struct Film {
    const char* name;  // the fixture's name, its extension the container
    int channels;
    int rate;
    std::string encode;    // ffmpeg's options after the inputs; empty: made by `gst`
    std::string gst = {};  // a gst-launch-1.0 pipeline ending in "! filesink location="
    bool withVideo = true;
    // Against ffmpeg at the source's rate: a decoder of more than 16 bits
    // (FLAC, ALAC) is rounded to 16 by each side's own converter, a step apart.
    double minSnr = 90;
    double seconds = kSeconds;  // long enough for several pieces: some 20 s each
};

void PrintTo(const Film& film, std::ostream* out) { *out << film.name; }

// The film's path, made once; empty when GStreamer lacks an element it needs.
fs::path MakeFilm(const Film& film) {
    if (film.gst.empty()) {
        const std::string inputs = film.withVideo
                                       ? Video(film.seconds) + " " + Tone(film.rate, film.seconds)
                                       : Tone(film.rate, film.seconds);
        const std::string maps = film.withVideo ? " -map 0:v -map 1:a" : "";
        return MakeFixture(
            std::string("film-") + film.name,
            inputs + maps + " -ac " + std::to_string(film.channels) + " " + film.encode);
    }
    const fs::path target = fs::path(VEXLO_FIXTURE_DIR) / (std::string("film-") + film.name);
    if (fs::exists(target)) return target;
    const fs::path partial = target.string() + ".partial";
    // A pipeline GStreamer cannot negotiate (an element that lacks a format)
    // fails at once, but now and then waits in its preroll for ever instead:
    // bounded, it counts as the element missing.
    const std::string command = "timeout 120 gst-launch-1.0 -q " + film.gst +
                                ShellQuote(partial.string()) + " >/dev/null 2>&1";
    if (RunCommand(command) != 0 || !fs::exists(partial) || fs::file_size(partial) == 0) {
        fs::remove(partial);
        return {};
    }
    fs::rename(partial, target);
    return target;
}

// ffmpeg's decode of the first audio track as 16-bit samples.
std::vector<std::int16_t> FfmpegDecode(const fs::path& film, int channels, int rate,
                                       const TempDir& dir) {
    const fs::path raw = dir / "ffmpeg.raw";
    const int status =
        RunCommand(std::string(VEXLO_FFMPEG) + " -y -hide_banner -loglevel error -nostdin -i " +
                   ShellQuote(film.string()) + " -map 0:a:0 -ac " + std::to_string(channels) +
                   " -ar " + std::to_string(rate) + " -f s16le " + ShellQuote(raw.string()));
    if (status != 0) return {};
    const auto bytes = ReadFileBytes(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

std::vector<std::int16_t> WaveSamples(const fs::path& wave) {
    const auto bytes = ReadFileBytes(wave);
    std::vector<std::int16_t> samples;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    return samples;
}

double Snr(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& theirs) {
    double signal = 0, noise = 0;
    const std::size_t n = std::min(ours.size(), theirs.size());
    for (std::size_t i = 0; i < n; ++i) {
        signal += double(theirs[i]) * theirs[i];
        noise += (double(ours[i]) - theirs[i]) * (double(ours[i]) - theirs[i]);
    }
    return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

std::string LastError() {
    return LastPlatformError() ? Describe(*LastPlatformError()) : std::string("no detail");
}

int Engine(const fs::path& film, const fs::path& wave, int channels, int bits, int rate) {
    return ExtractWave(film.string(), wave.string(), 0, channels, bits, rate);
}

int Tool(const fs::path& film, const fs::path& wave, const std::string& options) {
    return RunCommand(ShellQuote(VEXLO_EXTRACT_TOOL) + " -q -f " + options + " " +
                      ShellQuote(film.string()) + " " + ShellQuote(wave.string()) + " 2>/dev/null");
}

class FilmAgainstFfmpeg : public ::testing::TestWithParam<Film> {};

// At the source's own rate (mixed to two channels at most) the result is
// ffmpeg's decode, sample for sample: its priming and padding dropped as
// ffmpeg drops them. Converted to 22050 Hz mono it has ffmpeg's length to a
// frame and sounds the same. The tool writes the engine's bytes.
TEST_P(FilmAgainstFfmpeg, SameSamplesAsFfmpegAndTheToolWritesTheEnginesBytes) {
    const Film& film = GetParam();
    const fs::path path = MakeFilm(film);
    if (path.empty()) GTEST_SKIP() << "GStreamer cannot make " << film.name;
    TempDir dir;
    const int channels = std::min(film.channels, 2);
    const fs::path engine = dir / "engine.wav";
    ASSERT_EQ(Engine(path, engine, channels, 16, film.rate), 1) << LastError();
    const auto ours = WaveSamples(engine);
    const auto theirs = FfmpegDecode(path, channels, film.rate, dir);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.size(), theirs.size());
    // Mixed down from 5.1, the two mixers round apart by a step or so.
    EXPECT_GT(Snr(ours, theirs), film.channels > 2 ? 40 : film.minSnr);

    const fs::path converted = dir / "converted.wav";
    ASSERT_EQ(Engine(path, converted, 1, 16, 22050), 1) << LastError();
    const auto oursConverted = WaveSamples(converted);
    const auto theirsConverted = FfmpegDecode(path, 1, 22050, dir);
    EXPECT_LE(std::abs(static_cast<long>(oursConverted.size()) -
                       static_cast<long>(theirsConverted.size())),
              1);
    EXPECT_GT(Snr(oursConverted, theirsConverted), 20);

    for (const std::string request : {"-c 2 -b 16 -r 48000", "-c 1 -b 8 -r 22050"}) {
        SCOPED_TRACE(request);
        const fs::path tool = dir / "tool.wav";
        const fs::path engineAgain = dir / "engine-again.wav";
        int c = 0, b = 0, r = 0;
        std::sscanf(request.c_str(), "-c %d -b %d -r %d", &c, &b, &r);
        ASSERT_EQ(Engine(path, engineAgain, c, b, r), 1) << LastError();
        ASSERT_EQ(Tool(path, tool, request), 0);
        EXPECT_TRUE(ReadFileBytes(tool) == ReadFileBytes(engineAgain));
    }
}

const std::string kGstTone =
    "audiotestsrc num-buffers=280 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! "
    "audioconvert ! ";

// The containers and codecs of the films people have; GStreamer's muxers
// beside ffmpeg's.
const Film kFilms[] = {
    {"aac-stereo.mp4", 2, 48000, "-c:v libx264 -c:a aac -b:a 128k"},
    {"aac-5.1.mp4", 6, 48000, "-c:v libx264 -c:a aac -b:a 256k"},
    {"aac-faststart.m4v", 2, 44100, "-c:v libx264 -c:a aac -movflags +faststart"},
    {"aac-75s-in-pieces.mp4", 2, 48000, "-c:v libx264 -c:a aac", {}, true, 90, 75},
    {"aac-75s-in-pieces.mkv", 2, 44100, "-c:v mpeg4 -c:a aac", {}, true, 90, 75},
    {"alac.m4a", 2, 44100, "-c:a alac", {}, false, 70},
    {"mp3.mov", 2, 44100, "-c:v mpeg4 -c:a libmp3lame"},
    {"ac3-5.1.mkv", 6, 48000, "-c:v mpeg4 -c:a ac3 -b:a 448k"},
    {"eac3-5.1.mkv", 6, 48000, "-c:v mpeg4 -c:a eac3 -b:a 384k"},
    {"opus.webm", 2, 48000, "-c:v libvpx -c:a libopus"},
    {"vorbis.mkv", 2, 44100, "-c:v mpeg4 -c:a libvorbis"},
    {"flac.mkv", 2, 44100, "-c:v mpeg4 -c:a flac", {}, true, 70},
    {"dts.mkv", 2, 48000, "-c:v mpeg4 -strict -2 -c:a dca"},
    {"mp2.ts", 2, 48000, "-c:v mpeg2video -c:a mp2"},
    {"ac3.m2ts", 6, 48000, "-c:v mpeg2video -c:a ac3 -f mpegts"},
    {"mp2.mpg", 2, 44100, "-c:v mpeg2video -c:a mp2 -f vob"},
    {"ac3.vob", 2, 48000, "-c:v mpeg2video -c:a ac3 -f vob"},
    {"mp3.flv", 1, 44100, "-c:v flv -c:a libmp3lame"},
    {"wmav2.wmv", 2, 44100, "-c:v wmv2 -c:a wmav2"},
    {"vorbis.ogv", 2, 44100, "-c:v libtheora -c:a libvorbis"},
    {"opus.ogg", 1, 48000, "-c:a libopus", {}, false},
    {"gst-vorbis.mkv", 2, 48000, "", kGstTone + "vorbisenc ! matroskamux ! filesink location="},
    {"gst-opus.mkv", 2, 48000, "", kGstTone + "opusenc ! matroskamux ! filesink location="},
    {"gst-mp3.mp4", 2, 48000, "", kGstTone + "lamemp3enc ! mp4mux ! filesink location="},
    {"gst-mp3.mov", 2, 48000, "", kGstTone + "lamemp3enc ! qtmux ! filesink location="},
    {"gst-mp3.ts", 2, 48000, "",
     kGstTone + "lamemp3enc ! mpegaudioparse ! mpegtsmux ! filesink location="},
};

INSTANTIATE_TEST_SUITE_P(Films, FilmAgainstFfmpeg, ::testing::ValuesIn(kFilms),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A film's file as our byte source, with libavformat's demuxer over it (the
// demuxer goes first: it reads through the source); `failure` says why one
// of them did not open.
struct OpenedFilm {
    std::unique_ptr<FileByteSource> source;
    film::DemuxerPtr demuxer;
    std::string failure;
};

OpenedFilm OpenFilmFile(const fs::path& path) {
    OpenedFilm opened;
    FileOpenFailure openFailure;
    opened.source = FileByteSource::Open(path.c_str(), &openFailure);
    if (!opened.source) {
        opened.failure = "the file did not open";
        return opened;
    }
    film::OpenFailure failure;
    opened.demuxer = film::OpenDemuxer(*opened.source, failure);
    if (!opened.demuxer) opened.failure = Describe(failure.detail);
    return opened;
}

// PCM in other containers, big-endian (MOV twos, in24), signed 8-bit and
// float, comes out at its own format as the exact samples ffmpeg decodes.
// Transport and program streams split each packet across their own small
// packets: the pass lists them as the file's ranges, keeping none of their
// bytes (two hours of AC-3 would be 400 MB); the table above shows that the
// bytes joined are the packets.
TEST(FilmPackets, SplitPacketsAreListedAsFileRangesNotKept) {
    for (const Film& film : kFilms) {
        const std::string extension = fs::path(film.name).extension().string();
        if (extension != ".ts" && extension != ".m2ts" && extension != ".mpg" &&
            extension != ".vob")
            continue;
        SCOPED_TRACE(film.name);
        const fs::path path = MakeFilm(film);
        if (path.empty()) continue;  // GStreamer lacks the muxer
        OpenedFilm opened = OpenFilmFile(path);
        ASSERT_TRUE(opened.demuxer) << opened.failure;
        film::DemuxerPtr& demuxer = opened.demuxer;
        film::PacketTable table;
        ASSERT_EQ(film::ListPackets(*demuxer, 0, table), AVIERR_OK);
        EXPECT_GT(table.packets.size(), 100U);
        // Only the last packet may be kept: GStreamer's MP3 in TS ends with
        // a frame that the parser hands out whole but the file does not
        // hold as its ranges.
        std::uint64_t keptBytes = 0;
        for (std::size_t i = 0; i + 1 < table.packets.size(); ++i)
            if (table.packets[i].place == film::PacketPlace::Stored)
                keptBytes += table.packets[i].byteCount;
        EXPECT_EQ(keptBytes, 0U) << "bytes kept before the last packet";
        EXPECT_LE(table.stored.size(), table.packets.back().byteCount);
        EXPECT_GT(table.pieces.ByteCount(), 0U);
    }
}

// An MP4/QuickTime track is listed from the file's own index, with no pass
// over the file: the same packets and the same timing as the pass finds.
// Other containers, and a fragmented MP4 (its index grows as it is read),
// are left to the pass.
TEST(FilmPackets, TheMp4IndexListsWhatThePassFinds) {
    std::vector<Film> films(std::begin(kFilms), std::end(kFilms));
    films.push_back({"cut-aac-fragmented.mp4", 2, 48000,
                     "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov"});
    int indexed = 0;
    for (const Film& film : films) {
        SCOPED_TRACE(film.name);
        const fs::path path = MakeFilm(film);
        if (path.empty()) continue;  // GStreamer lacks the muxer
        OpenedFilm opened = OpenFilmFile(path);
        ASSERT_TRUE(opened.demuxer) << opened.failure;
        film::DemuxerPtr& demuxer = opened.demuxer;
        film::PacketTable fromIndex;
        const film::IndexListing listing = film::ListPacketsFromIndex(*demuxer, 0, fromIndex);
        const std::string extension = path.extension().string();
        const bool isoMedia = extension == ".mp4" || extension == ".m4v" || extension == ".m4a" ||
                              extension == ".mov";
        if (!isoMedia || std::string(film.name).find("fragmented") != std::string::npos) {
            EXPECT_EQ(listing, film::IndexListing::NotThisFile);
            continue;
        }
        if (listing != film::IndexListing::Listed) continue;  // too few packets to be worth it
        ++indexed;
        film::OpenFailure failure;
        demuxer = film::OpenDemuxer(*opened.source, failure);
        ASSERT_TRUE(demuxer);
        film::PacketTable fromPass;
        ASSERT_EQ(film::ListPackets(*demuxer, 0, fromPass), AVIERR_OK);
        ASSERT_EQ(fromIndex.packets.size(), fromPass.packets.size());
        for (std::size_t i = 0; i < fromPass.packets.size(); ++i) {
            ASSERT_EQ(fromIndex.packets[i].offset, fromPass.packets[i].offset) << i;
            ASSERT_EQ(fromIndex.packets[i].byteCount, fromPass.packets[i].byteCount) << i;
            ASSERT_EQ(fromIndex.packets[i].place, fromPass.packets[i].place) << i;
        }
        EXPECT_EQ(fromIndex.timing.leadingSilence, fromPass.timing.leadingSilence);
        EXPECT_EQ(fromIndex.timing.skipStart, fromPass.timing.skipStart);
        EXPECT_EQ(fromIndex.timing.discardEnd, fromPass.timing.discardEnd);
        EXPECT_TRUE(fromPass.notes.empty());
    }
    EXPECT_GE(indexed, 5);
}

// A Vorbis or Opus track keeps only the packets its film's declared length
// can hold (2 x the length + 10 s; a Vorbis packet counts as 32 samples, an
// Opus packet as what its first bytes say, 120 at least): real films keep
// every packet; a made-up list of far too many tiny packets behind 3 s is
// cut, with one note.
TEST(FilmPackets, ATrackKeepsOnlyThePacketsTheFilmsLengthAllows) {
    int real = 0;
    for (const Film& film : kFilms) {
        const std::string name = film.name;
        if (name.find("vorbis") == std::string::npos && name.find("opus") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        const fs::path path = MakeFilm(film);
        if (path.empty()) continue;  // GStreamer lacks the muxer
        OpenedFilm opened = OpenFilmFile(path);
        ASSERT_TRUE(opened.demuxer) << opened.failure;
        film::DemuxerPtr& demuxer = opened.demuxer;
        const film::FilmLayout layout = film::LayoutOf(*demuxer);
        EXPECT_NEAR(layout.declaredSeconds, kSeconds, 1.0);
        film::PacketTable table;
        film::LengthAllowance pass(layout.tracks[0], layout.declaredSeconds);
        ASSERT_TRUE(pass.Limited());
        ASSERT_EQ(film::ListPackets(
                      *demuxer, 0, table,
                      [&pass](std::span<const std::byte> head) { return pass.Admit(head); }),
                  AVIERR_OK);
        EXPECT_FALSE(table.stoppedEarly);
        const std::size_t listed = table.packets.size();
        EXPECT_GT(listed, 100U);
        film::KeepPacketsTheLengthAllows(
            film::LengthAllowance(layout.tracks[0], layout.declaredSeconds), *opened.source, table);
        EXPECT_EQ(table.packets.size(), listed);
        EXPECT_TRUE(table.notes.empty());
        ++real;
    }
    EXPECT_GE(real, 4);

    struct Case {
        const char* codec;
        int rate;
        double seconds;
        std::size_t packets;
        std::vector<std::uint8_t> bytes;  // every packet's
        std::size_t kept;
        bool stoppedEarly = false;  // the pass stopped after kept + 1: no count
    };
    // 2 x 3 s + 10 s: 16 s.
    constexpr std::size_t kVorbisMost = 16 * 44100 / 32 + 1;
    constexpr std::size_t kOpusMost = 16 * 48000 / 120 + 1;
    const Case cases[] = {
        {"vorbis", 44100, 3, 900'000, {0x00}, kVorbisMost},
        {"vorbis", 44100, 3, kVorbisMost, {0x00}, kVorbisMost},  // just fits
        {"vorbis", 44100, 3, kVorbisMost + 1, {0x00}, kVorbisMost, true},
        {"opus", 48000, 3, 100'000, {0x80}, kOpusMost},    // 2.5 ms each
        {"opus", 44100, 3, 100'000, {0x80}, kOpusMost},    // Opus counts at 48 kHz
        {"opus", 48000, 3, 100'000, {0x03}, kOpusMost},    // says nothing: counted as 2.5 ms
        {"opus", 48000, 3, 100'000, {0x08}, 16 * 50 + 1},  // 20 ms each
        {"opus", 48000, 3, 100'000, {0x1b, 0x02}, 16'000 / 120 + 1},  // 2 x 60 ms each
        {"opus", 48000, 3, 16 * 50 + 1, {0x08}, 16 * 50 + 1},         // just fits
        {"vorbis", 44100, 0, 900'000, {0x00}, 900'000},               // no length declared
        {"aac", 44100, 3, 900'000, {0x00}, 900'000},                  // not a packetised codec
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.packets) + " of " +
                     std::to_string(c.bytes[0]));
        film::FilmTrack track;
        track.codecShortName = c.codec;
        track.samplesPerSecond = c.rate;
        // The packets in the file, one after another from offset 1000.
        std::vector<std::byte> file(1000);
        film::PacketTable table;
        for (std::size_t i = 0; i < c.packets; ++i) {
            table.packets.push_back(
                {file.size(), static_cast<std::uint32_t>(c.bytes.size()), film::PacketPlace::File});
            for (const std::uint8_t b : c.bytes) file.push_back(std::byte{b});
        }
        MemoryByteSource source(std::move(file));
        table.stoppedEarly = c.stoppedEarly;
        table.timing.discardEnd = 300;  // the last packet's, in the file
        film::KeepPacketsTheLengthAllows(film::LengthAllowance(track, c.seconds), source, table);
        ASSERT_EQ(table.packets.size(), c.kept);
        EXPECT_EQ(table.packets.back().offset, 1000 + (c.kept - 1) * c.bytes.size());
        if (c.kept == c.packets) {
            EXPECT_TRUE(table.notes.empty());
            EXPECT_EQ(table.timing.discardEnd, 300U);
            continue;
        }
        // The packet whose end the decoder would trim is gone.
        EXPECT_EQ(table.timing.discardEnd, 0U);
        ASSERT_EQ(table.notes.size(), 1U);
        if (c.stoppedEarly)
            EXPECT_EQ(table.notes[0],
                      "the audio track holds more packets than a film of 3 s can hold (at most " +
                          std::to_string(c.kept) +
                          "); those after them are left out as damage, unread");
        else
            EXPECT_EQ(table.notes[0], "the audio track holds " + std::to_string(c.packets) +
                                          " packets, more than a film of 3 s can hold (at most " +
                                          std::to_string(c.kept) + "); the " +
                                          std::to_string(c.packets - c.kept) +
                                          " after them are left out as damage");
    }
}

// What an Opus packet decodes to, from its table of contents (RFC 6716,
// 3.1) and, with several frames, their count: the configurations' frame
// lengths, the four codes, and packets no decoder takes.
TEST(FilmPackets, OpusPacketsAreCountedByTheirTableOfContents) {
    const struct {
        std::vector<std::uint8_t> head;
        std::uint32_t samples;
    } cases[] = {
        {{0x00}, 480},  // SILK 10, 20, 40, 60 ms
        {{0x08}, 960},        {{0x10}, 1920},       {{0x18}, 2880},
        {{0x58}, 2880},       {{0x60}, 480},                        // hybrid 10, 20 ms
        {{0x68}, 960},        {{0x78}, 960},        {{0x80}, 120},  // CELT 2.5, 5, 10, 20 ms
        {{0x88}, 240},        {{0x90}, 480},        {{0xf8}, 960},
        {{0x09}, 1920},                              // two frames, of one size or two
        {{0x0a}, 1920},       {{0x0b, 0x06}, 5760},  // six frames of 20 ms
        {{0x83, 0x30}, 5760},                        // 48 of 2.5 ms
        {{0x0b, 0xc3}, 2880},  // the VBR and padding flags are no part of the count
        {{0x0b, 0x07}, 0},     // 140 ms: more than a packet may hold
        {{0x0b, 0x00}, 0},    {{0x0b}, 0},          {{}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> head;
        for (const std::uint8_t b : c.head) head.push_back(std::byte{b});
        EXPECT_EQ(film::OpusPacketSamples(head), c.samples)
            << (c.head.empty() ? -1 : int(c.head[0]));
    }
}

// Hostile films (scripts/make-tiny-packet-films.py: the headers of a real
// 3 s Vorbis or Opus file from ffmpeg, then tens of thousands of packets of
// a byte or two, Opus ones of 20 to 120 ms) in Ogg, Matroska with and
// without lacing, WebM and MP4: each
// keeps the packets its declared length allows, with one note, and the
// pass over the packets stops there; only an MP4's index, listed whole,
// counts the rest. The dialog's engine and the tool write the same bytes.
// The same packets behind a declared hour are what such a film holds (a
// real hour of silence from libvorbis is 155,000 packets of a byte or two).
TEST(FilmDamage, TinyPacketsPastTheDeclaredLengthAreLeftOut) {
    const fs::path vorbis =
        MakeFixture("tiny-source-vorbis.ogg", Tone(44100, 3) + " -ac 2 -c:a libvorbis");
    const fs::path opus =
        MakeFixture("tiny-source-opus.ogg", Tone(48000, 3) + " -ac 2 -c:a libopus");
    // 2 x 3 s + 10 s: 16 s, of packets of 32 Vorbis samples or of 20 ms of
    // Opus, and one; with 20 and 120 ms in turn, 114 pairs and two.
    constexpr std::size_t kVorbisKept = 16 * 44100 / 32 + 1;
    constexpr std::size_t kOpusKept = 16 * 50 + 1;
    constexpr std::size_t kOpusMixedKept = 230;
    struct Case {
        const char* kind;
        const char* options;
        const char* name;
        std::size_t packets;
        std::size_t kept;
        bool counted;  // the note gives the count of all packets
    };
    const Case cases[] = {
        {"ogg-vorbis", "", "vorbis.ogg", 40'000, kVorbisKept, false},
        {"mkv-vorbis", "", "vorbis.mkv", 40'000, kVorbisKept, false},
        {"mkv-vorbis", "--lace xiph", "vorbis-xiph.mkv", 40'000, kVorbisKept, false},
        {"ogg-opus", "", "opus.ogg", 20'000, kOpusKept, false},
        {"mkv-opus", "--lace ebml --packet 08 --packet 0b06", "opus-ebml.mka", 20'000,
         kOpusMixedKept, false},
        {"webm-opus", "", "opus.webm", 20'000, kOpusKept, false},
        {"mp4-opus", "", "opus.mp4", 20'000, kOpusKept, true},
        {"mp4-opus", "--size-table", "opus-table.mp4", 20'000, kOpusKept, true},
        {"ogg-vorbis", "--seconds 3600", "vorbis-hour.ogg", 30'000, 30'000, false},
        {"mkv-opus", "--seconds 3600 --lace xiph", "opus-hour.mka", 10'000, 10'000, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        const bool isVorbis = std::string(c.kind).ends_with("vorbis");
        ASSERT_EQ(RunCommand(ShellQuote(VEXLO_PYTHON) + " " + ShellQuote(VEXLO_TINY_PACKET_FILMS) +
                             " " + c.kind + " " + ShellQuote((isVorbis ? vorbis : opus).string()) +
                             " " + ShellQuote(path.string()) + " --packets " +
                             std::to_string(c.packets) + " " + c.options),
                  0);
        (void)TakePlatformWarnings();
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(OpenAviFileAudioStream(path.c_str(), &stream), AVIERR_OK) << LastError();
        EXPECT_EQ(AVIStreamLength(stream), static_cast<LONG>(c.kept));  // a packet a sample
        AVIStreamRelease(stream);
        const std::vector<std::string> notes = TakePlatformWarnings();
        if (c.kept == c.packets) {
            EXPECT_TRUE(notes.empty()) << notes.front();
        } else {
            const std::string seconds =
                " a film of 3 s can hold (at most " + std::to_string(c.kept);
            const std::string note = c.counted
                                         ? "the audio track holds " + std::to_string(c.packets) +
                                               " packets, more than" + seconds + "); the " +
                                               std::to_string(c.packets - c.kept) +
                                               " after them are left out as damage"
                                         : "the audio track holds more packets than" + seconds +
                                               "); those after them are left out as damage, unread";
            EXPECT_EQ(notes, std::vector<std::string>{note});
        }
        // 8 kHz mono 8-bit keeps the files small: minutes of audio each.
        ASSERT_EQ(Engine(path, dir / "engine.wav", 1, 8, 8000), 1) << LastError();
        ASSERT_EQ(Tool(path, dir / "tool.wav", "-c 1 -b 8 -r 8000"), 0);
        EXPECT_EQ(ReadFileBytes(dir / "engine.wav"), ReadFileBytes(dir / "tool.wav"));
    }
}

// A second open of an unchanged film takes the packets listed by the first
// (a run of the tool opens its track several times); a file that grew or
// was replaced since is probed and listed again. The work monitor sees each
// listing as one Listing phase over the file's bytes, and nothing of an open
// that takes a kept listing.
TEST(FilmPackets, AreProbedAndListedOncePerFileUnlessTheFileChanged) {
    const fs::path made = MakeFilm({"mp2.ts", 2, 48000, "-c:v mpeg2video -c:a mp2"});
    TempDir dir;
    const fs::path path = dir / "film.ts";
    const auto original = ReadFileBytes(made);
    WriteFileBytes(path, original);
    WorkMonitor::Snapshot seen;
    // The stream's length in packets, and how many probes and listings the
    // open made; what its monitor saw in `seen`.
    struct Made {
        std::uint64_t probes = 0;
        std::uint64_t listings = 0;
        bool operator==(const Made&) const = default;
    };
    auto open = [&](LONG& length) {
        const Made before{film::DemuxersOpened(), film::PacketTablesListed()};
        WorkMonitor monitor;
        const ScopedWorkMonitor installed(&monitor);
        FileOpenFailure openFailure;
        auto source = FileByteSource::Open(path.c_str(), &openFailure);
        EXPECT_TRUE(source);
        PAVISTREAM stream = nullptr;
        EXPECT_EQ(OpenFilmAudioStreamFromSource(std::move(source), &stream), AVIERR_OK);
        length = stream ? AVIStreamLength(stream) : -1;
        if (stream) AVIStreamRelease(stream);
        seen = monitor.Current();
        return Made{film::DemuxersOpened() - before.probes,
                    film::PacketTablesListed() - before.listings};
    };
    const Made once{1, 1};
    const Made none{0, 0};
    LONG first = 0;
    LONG again = 0;
    EXPECT_EQ(open(first), once);
    EXPECT_GT(first, 100);
    EXPECT_EQ(seen.phase, WorkPhase::Listing);
    EXPECT_EQ(seen.step, 1U);
    EXPECT_EQ(seen.total, original.size());
    EXPECT_EQ(seen.done, seen.total);
    EXPECT_EQ(open(again), none);
    EXPECT_EQ(again, first);
    EXPECT_EQ(seen.step, 0U);

    auto grown = original;
    grown.insert(grown.end(), original.begin(), original.end());
    WriteFileBytes(path, grown);  // in place: the same inode, grown
    LONG longer = 0;
    EXPECT_EQ(open(longer), once);
    EXPECT_GT(longer, first + first / 2);

    const fs::path replacement = dir / "replacement.ts";
    WriteFileBytes(replacement, original);
    fs::rename(replacement, path);  // another file of the same name
    LONG replaced = 0;
    EXPECT_EQ(open(replaced), once);
    EXPECT_EQ(replaced, first);
    EXPECT_EQ(open(again), none);
}

// Reads of listed ranges at any offset and length give the packets' bytes
// joined, and fall short where the file does.
TEST(FilmPackets, RangesReadBackJoinedAtAnyOffset) {
    std::vector<std::byte> bytes(300'000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>((i * 7919 + i / 251) & 0xff);
    film::PacketPieces pieces;
    std::vector<std::byte> joined;
    // Packets of runs with gaps of a few bytes, of a transport stream's
    // other packets, and one beyond the reach of a single read.
    const std::vector<std::vector<film::FileRange>> packets = {
        {{10, 184}, {198, 184}, {386, 40}},
        {{426, 144}, {4000, 184}, {4188, 3}},
        {{100'000, 500}, {250'000, 700}},
        {{299'000, 1000}},
    };
    for (const auto& ranges : packets) {
        EXPECT_EQ(pieces.Add(ranges), joined.size());
        for (const film::FileRange& r : ranges)
            joined.insert(joined.end(), bytes.begin() + static_cast<std::ptrdiff_t>(r.offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(r.offset + r.byteCount));
    }
    ASSERT_EQ(pieces.ByteCount(), joined.size());
    MemoryByteSource file(bytes);
    for (std::size_t from = 0; from < joined.size(); from += 97) {
        for (const std::size_t length : {std::size_t{1}, std::size_t{183}, std::size_t{5000}}) {
            std::vector<std::byte> got(length);
            const ReadResult read = pieces.Read(file, from, got);
            const std::size_t expected = std::min(length, joined.size() - from);
            ASSERT_EQ(read.byteCount, expected) << from << " +" << length;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected),
                                   joined.begin() + static_cast<std::ptrdiff_t>(from)))
                << from << " +" << length;
        }
    }
    // The file cut in the middle of the third packet's second run.
    MemoryByteSource cut(std::vector<std::byte>(bytes.begin(), bytes.begin() + 250'100));
    std::vector<std::byte> all(joined.size());
    const ReadResult read = pieces.Read(cut, 0, all);
    EXPECT_EQ(read.byteCount, 184U + 184 + 40 + 144 + 184 + 3 + 500 + 100);
}

TEST(FilmPcm, IsTheLittleEndianPcmItIsCopiedExactly) {
    const std::pair<const char*, std::string> films[] = {
        {"pcm-s16be.mov", "-c:a pcm_s16be"},
        {"pcm-s16le.mkv", "-c:a pcm_s16le"},
        {"pcm-s16le.mov", "-c:a pcm_s16le"},
    };
    for (const auto& [name, encode] : films) {
        SCOPED_TRACE(name);
        const fs::path film = MakeFixture(
            std::string("film-") + name,
            Video() + " " + Tone(44100) + " -map 0:v -map 1:a -ac 2 -c:v mpeg4 " + encode);
        TempDir dir;
        const fs::path wave = dir / "out.wav";
        ASSERT_EQ(Engine(film, wave, 2, 16, 44100), 1) << LastError();
        const auto theirs = FfmpegDecode(film, 2, 44100, dir);
        EXPECT_TRUE(WaveSamples(wave) == theirs);
        ASSERT_EQ(Tool(film, dir / "tool.wav", "-c 2 -b 16 -r 44100"), 0);
        EXPECT_TRUE(ReadFileBytes(dir / "tool.wav") == ReadFileBytes(wave));
    }
    // 24-bit big-endian at 16 bits: converted, as close as rounding allows.
    const fs::path film = MakeFixture("film-pcm-s24be.mov", Video() + " " + Tone(48000) +
                                                                " -map 0:v -map 1:a -ac 2 "
                                                                "-c:v mpeg4 -c:a pcm_s24be");
    TempDir dir;
    ASSERT_EQ(Engine(film, dir / "out.wav", 2, 16, 48000), 1) << LastError();
    EXPECT_GT(Snr(WaveSamples(dir / "out.wav"), FfmpegDecode(film, 2, 48000, dir)), 70);
}

// A track that starts half a second after the film begins with half a
// second of silence (the tool's --no-delay leaves it out); ffmpeg drops it.
TEST(FilmTiming, ALateTrackBeginsWithSilenceUnlessAskedNot) {
    const fs::path film = MakeFixture("film-late-audio.mkv",
                                      Video() + " -itsoffset 0.5 " + Tone(48000) +
                                          " -map 0:v -map 1:a -ac 1 -c:v mpeg4 -c:a pcm_s16le");
    TempDir dir;
    ASSERT_EQ(Engine(film, dir / "engine.wav", 1, 16, 48000), 1) << LastError();
    const auto delayed = WaveSamples(dir / "engine.wav");
    const auto theirs = FfmpegDecode(film, 1, 48000, dir);
    ASSERT_EQ(delayed.size(), theirs.size() + 24000);
    for (std::size_t i = 0; i < 24000; ++i) ASSERT_EQ(delayed[i], 0) << i;
    EXPECT_TRUE(std::vector<std::int16_t>(delayed.begin() + 24000, delayed.end()) == theirs);
    ASSERT_EQ(Tool(film, dir / "tool.wav", "-c 1 -b 16 -r 48000"), 0);
    EXPECT_TRUE(ReadFileBytes(dir / "tool.wav") == ReadFileBytes(dir / "engine.wav"));
    ASSERT_EQ(Tool(film, dir / "no-delay.wav", "--no-delay -c 1 -b 16 -r 48000"), 0);
    EXPECT_TRUE(WaveSamples(dir / "no-delay.wav") == theirs);

    // Compressed, the silence comes from the converting stream; it lasts to
    // the first packet's time, which the encoder's priming puts a frame of
    // 1024 samples before the half second.
    const fs::path aac =
        MakeFixture("film-late-aac.mkv", Video() + " -itsoffset 0.5 " + Tone(48000) +
                                             " -map 0:v -map 1:a -ac 1 -c:v mpeg4 -c:a aac");
    ASSERT_EQ(Engine(aac, dir / "aac.wav", 1, 16, 48000), 1) << LastError();
    const auto aacDelayed = WaveSamples(dir / "aac.wav");
    const auto aacTheirs = FfmpegDecode(aac, 1, 48000, dir);
    ASSERT_EQ(aacDelayed.size(), aacTheirs.size() + 24000 - 1024 + 16);
    const std::size_t silence = aacDelayed.size() - aacTheirs.size();
    for (std::size_t i = 0; i < silence; ++i) ASSERT_EQ(aacDelayed[i], 0) << i;
    EXPECT_GT(Snr(std::vector<std::int16_t>(aacDelayed.begin() + static_cast<long>(silence),
                                            aacDelayed.end()),
                  aacTheirs),
              90);
}

// A transport stream states no length: the listing says so rather than
// giving a length of nothing.
TEST(FilmTracks, ATransportStreamsLengthIsListedAsUnknown) {
    const fs::path film = MakeFilm({"mp2.ts", 2, 48000, "-c:v mpeg2video -c:a mp2"});
    TempDir dir;
    const fs::path listing = dir / "info.txt";
    ASSERT_EQ(RunCommand(ShellQuote(VEXLO_EXTRACT_TOOL) + " --info " + ShellQuote(film.string()) +
                         " > " + ShellQuote(listing.string())),
              0);
    const auto bytes = ReadFileBytes(listing);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("48000 Hz, length unknown until the track is read"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("0:00:00.000"), std::string::npos) << text;
}

// Every audio track is listed with its language and title; -t N and
// -t lang:XXX (639-2 or 639-1) pick one; a language the file lacks fails
// with the list of those it has.
TEST(FilmTracks, AreListedWithLanguagesAndPickedByNumberOrLanguage) {
    const fs::path film =
        MakeFixture("film-two-tracks.mkv",
                    Video() + " " + Tone(48000) + " " + Tone(44100) +
                        " -map 0:v -map 1:a -map 2:a -ac 1 -c:v mpeg4 -c:a:0 ac3 -c:a:1 libopus "
                        "-metadata:s:a:0 language=eng -metadata:s:a:0 title=Main "
                        "-metadata:s:a:1 language=jpn -metadata:s:a:1 title=Dub");
    TempDir dir;
    const fs::path listing = dir / "info.json";
    ASSERT_EQ(RunCommand(ShellQuote(VEXLO_EXTRACT_TOOL) + " --info --json " +
                         ShellQuote(film.string()) + " > " + ShellQuote(listing.string())),
              0);
    const auto bytes = ReadFileBytes(listing);
    const std::string json(bytes.begin(), bytes.end());
    for (const char* expected :
         {"\"number\": 1", "\"number\": 2", "\"language\": \"eng\"", "\"language\": \"jpn\"",
          "\"title\": \"Main\"", "\"title\": \"Dub\"", "\"codecName\": \"opus\""})
        EXPECT_NE(json.find(expected), std::string::npos) << expected << " in " << json;

    ASSERT_EQ(Tool(film, dir / "second.wav", "-t 2 -c 1 -r 48000"), 0);
    ASSERT_EQ(Tool(film, dir / "ja.wav", "-t lang:ja -c 1 -r 48000"), 0);
    ASSERT_EQ(Tool(film, dir / "jpn.wav", "-t lang:jpn -c 1 -r 48000"), 0);
    EXPECT_TRUE(ReadFileBytes(dir / "ja.wav") == ReadFileBytes(dir / "second.wav"));
    EXPECT_TRUE(ReadFileBytes(dir / "jpn.wav") == ReadFileBytes(dir / "second.wav"));
    ASSERT_EQ(Tool(film, dir / "first.wav", "-t lang:en -c 1 -r 48000"), 0);
    EXPECT_FALSE(ReadFileBytes(dir / "first.wav") == ReadFileBytes(dir / "second.wav"));

    const fs::path errors = dir / "errors.txt";
    EXPECT_EQ(RunCommand(ShellQuote(VEXLO_EXTRACT_TOOL) + " -q -t lang:fr " +
                         ShellQuote(film.string()) + " " + ShellQuote((dir / "fr.wav").string()) +
                         " 2> " + ShellQuote(errors.string())),
              1);
    const auto text = ReadFileBytes(errors);
    EXPECT_NE(std::string(text.begin(), text.end()).find("track 1: eng, track 2: jpn"),
              std::string::npos);
}

// Cut off as a download that stopped: a film that can be read without its
// end gives the audio up to the cut; an MP4 whose index (moov) comes last
// fails at once, saying that the index is missing.
TEST(FilmDamage, ACutOffFilmGivesTheAudioUpToTheCut) {
    const Film films[] = {
        {"cut-ac3.mkv", 2, 48000, "-c:v mpeg4 -c:a ac3"},
        {"cut-mp2.ts", 2, 48000, "-c:v mpeg2video -c:a mp2"},
        {"cut-vorbis.ogv", 2, 48000, "-c:v libtheora -c:a libvorbis"},
        {"cut-mp3.flv", 2, 44100, "-c:v flv -c:a libmp3lame"},
        {"cut-opus.webm", 2, 48000, "-c:v libvpx -c:a libopus"},
        {"cut-aac-fragmented.mp4", 2, 48000,
         "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov"},
    };
    for (const Film& film : films) {
        const fs::path whole = MakeFilm(film);
        for (const int percent : {35, 70, 95}) {
            SCOPED_TRACE(std::string(film.name) + " cut at " + std::to_string(percent) + "%");
            TempDir dir;
            const fs::path cut =
                dir / (std::string("cut") + fs::path(film.name).extension().string());
            fs::copy_file(whole, cut);
            fs::resize_file(cut, fs::file_size(whole) * percent / 100);
            const fs::path wave = dir / "out.wav";
            ASSERT_EQ(Engine(cut, wave, 2, 16, film.rate), 1) << LastError();
            const double seconds = static_cast<double>(WaveSamples(wave).size()) / 2 / film.rate;
            EXPECT_GT(seconds, kSeconds * (percent - 25) / 100.0);
            EXPECT_LE(seconds, kSeconds + 0.2);
        }
    }
    const fs::path mp4 = MakeFilm({"cut-aac-moov-last.mp4", 2, 48000, "-c:v libx264 -c:a aac"});
    TempDir dir;
    const fs::path cut = dir / "cut.mp4";
    fs::copy_file(mp4, cut);
    fs::resize_file(cut, fs::file_size(mp4) * 80 / 100);
    EXPECT_EQ(Engine(cut, dir / "out.wav", 2, 16, 48000), 0);
    ASSERT_TRUE(LastPlatformError());
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::IndexMissing) << LastError();
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// The film fuzzer's committed inputs (tiny MP4 files whose headers claim
// billions of samples among them) are read or refused without the memory
// their headers ask for.
TEST(FilmDamage, LyingHeadersCostNoMoreMemoryThanTheFileJustifies) {
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(VEXLO_FILM_SEEDS)) {
        SCOPED_TRACE(entry.path().filename().string());
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const int written = Engine(entry.path(), dir / "out.wav", 2, 16, 44100);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_TRUE(written == 0 || written == 1);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 300L * 1024) << "KB more at the peak";
    }
}

// A file that is neither AVI nor any film still gets the input's refusal.
TEST(FilmDamage, NoFilmAtAllIsRefusedAsBefore) {
    TempDir dir;
    WriteFileBytes(dir / "text.mkv", std::vector<unsigned char>(5000, 'x'));
    EXPECT_EQ(Engine(dir / "text.mkv", dir / "out.wav", 2, 16, 44100), 0);
    ASSERT_TRUE(LastPlatformError());
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::NotAnAviFile);
}

}  // namespace
}  // namespace vexlo::test
