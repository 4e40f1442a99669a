// The command-line tool as scripts and people use it, run as a process:
// exit statuses, messages, the files and bytes it writes.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/cli/cli_runs.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"
#include "vexlo_version.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;

// Two audio tracks that differ in everything: 16-bit mono 16 kHz at 440 Hz,
// then 8-bit stereo 22.05 kHz at 880 Hz, beside a video track.
fs::path TwoTrackFixture() {
    return MakeFixture("cli-two-tracks.avi",
                       "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                       "-f lavfi -i sine=frequency=440:duration=2:sample_rate=16000 "
                       "-f lavfi -i sine=frequency=880:duration=2:sample_rate=22050 "
                       "-map 0:v -map 1:a -map 2:a -c:v mpeg4 "
                       "-c:a:0 pcm_s16le -ac:a:0 1 -c:a:1 pcm_u8 -ac:a:1 2");
}

fs::path MonoFixture() {
    return MakeFixture("cli-s16-mono.avi",
                       "-f lavfi -i sine=duration=1:sample_rate=16000 -c:a pcm_s16le");
}

struct UsageCase {
    const char* arguments;
    const char* says;
};

TEST(CommandLineTool, UsageErrorsExitWithTwoAndSayWhat) {
    const UsageCase cases[] = {
        {"", "expected INPUT and OUTPUT"},
        {"only-one.avi", "expected INPUT and OUTPUT"},
        {"a.avi b.wav c.wav", "expected INPUT and OUTPUT"},
        {"--channels 3 a.avi b.wav", "--channels"},
        {"-c 0 a.avi b.wav", "--channels"},
        {"--bits 12 a.avi b.wav", "--bits"},
        {"-b24 a.avi b.wav", "--bits"},
        {"--rate fast a.avi b.wav", "--rate"},
        {"-r 999 a.avi b.wav", "--rate"},
        {"--rate", "--rate"},
        {"--track 0 a.avi b.wav", "--track"},
        {"-t two a.avi b.wav", "--track"},
        {"-j 0 -d . a.avi", "--jobs"},
        {"--volume 2 a.avi b.wav", "--volume"},
        {"-x a.avi b.wav", "-x"},
        {"--json a.avi", "--json goes with --info"},
        {"--info", "--info needs at least one FILE"},
        {"--info -d . a.avi", "--info writes no files"},
        // Options that could do nothing.
        {"--info -r 48000 a.avi", "converts nothing: no --rate"},
        {"--info -c 1 a.avi", "converts nothing: no --channels"},
        {"--info --rf64 always a.avi", "converts nothing: no --rf64"},
        {"--info -t 2 a.avi", "converts nothing: no --track"},
        {"-j 4 a.avi b.wav", "-j runs several extractions at once: it goes with -d"},
        // A WAVE name among the inputs of -d is an output typed by mistake.
        {"-d out a.avi b.WAV", "'b.WAV' looks like an output: -d DIR takes INPUT files only"},
        {"-d .", "--output-dir needs at least one INPUT"},
        {"- out.wav", "standard input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto run = RunTool(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        EXPECT_TRUE(Has(run.err, "usage: vexlo-extract")) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(CommandLineTool, HelpAndVersionGoToStandardOutput) {
    for (const char* option : {"--help", "-h"}) {
        const auto run = RunTool(option);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const char* part :
             {"usage: vexlo-extract", "-c, --channels", "-b, --bits", "-r, --rate", "-t, --track",
              "-d, --output-dir", "-j, --jobs", "-q, --quiet", "--verbose", "--info", "--json",
              "-h, --help", "-V, --version"})
            EXPECT_TRUE(Has(run.out, part)) << part;
    }
    for (const char* option : {"--version", "-V"}) {
        const auto run = RunTool(option);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "vexlo-extract (Vexlo) " VEXLO_VERSION "\n" VEXLO_COPYRIGHT_NOTICE);
        EXPECT_TRUE(Has(run.out, "\nLicense GPLv3+: GNU GPL version 3 or later")) << run.out;
    }
}

// Standard output that cannot take the bytes is a failure, told on stderr.
TEST(CommandLineTool, EveryWriteToAFullStandardOutputFails) {
    const auto avi = MonoFixture();
    TempDir dir;
    for (const std::string& arguments :
         {std::string("--help"), std::string("--version"), "--info " + Q(avi),
          "--info --json " + Q(avi), "-c 1 -r 16000 " + Q(avi) + " -",
          "-d " + Q(dir.path()) + " " + Q(avi)}) {
        SCOPED_TRACE(arguments);
        const auto run = RunShell(Tool() + " " + arguments + " >/dev/full");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err, "No space left on device")) << run.err;
    }
    // A closed standard output too: the help, and the WAVE file (the pipe
    // made for it must not take descriptor 1's place).
    for (const std::string& arguments : {std::string("--help"), "-c 1 -r 16000 " + Q(avi) + " -"}) {
        SCOPED_TRACE(arguments);
        const auto closed = RunShell(Tool() + " " + arguments + " >&-");
        EXPECT_EQ(closed.status, 1);
        EXPECT_TRUE(Has(closed.err, "write error: Bad file descriptor")) << closed.err;
    }
}

TEST(CommandLineTool, FailureSaysWhyFirstAndTheBoxOnlyWhenVerbose) {
    TempDir dir;
    const auto missing = Q(dir / "missing.avi") + " " + Q(dir / "out.wav");
    const auto plain = RunTool(missing);
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(plain.err.starts_with("vexlo-extract: " + (dir / "missing.avi").string() + ": "))
        << plain.err;
    EXPECT_TRUE(Has(plain.err, "No such file or directory")) << plain.err;
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
    EXPECT_FALSE(Has(plain.err, "エラー")) << plain.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));

    const auto verbose = RunTool("--verbose " + missing);
    EXPECT_EQ(verbose.status, 1);
    const auto reason = verbose.err.find("No such file or directory");
    const auto box = verbose.err.find("エラー: 「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。");
    ASSERT_NE(reason, std::string::npos) << verbose.err;
    ASSERT_NE(box, std::string::npos) << verbose.err;
    EXPECT_LT(reason, box);

    WriteFileBytes(dir / "text.avi",
                   {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'});
    const auto notAvi = RunTool(Q(dir / "text.avi") + " " + Q(dir / "out.wav"));
    EXPECT_EQ(notAvi.status, 1);
    EXPECT_TRUE(Has(notAvi.err, "text.avi: not an AVI file")) << notAvi.err;
}

TEST(CommandLineTool, ExtractsWithTheGivenFormatLongOrShortOptions) {
    const auto avi = MonoFixture();
    for (const char* options : {"--channels=1 --bits 16 --rate 16000 --", "-c1 -b 16 -r16000"}) {
        SCOPED_TRACE(options);
        TempDir dir;
        const auto out = dir / "out.wav";
        const auto run = RunTool(std::string(options) + " " + Q(avi) + " " + Q(out));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");  // no terminal: no progress line, and nothing went wrong
        EXPECT_EQ(run.out, "");
        const auto wave = ReadWaveFile(out);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->samplesPerSec, 16000u);
        EXPECT_EQ(wave->data.size(), 32000u);
    }
}

// An interrupted download: the audio up to the cut, and a warning that says
// where the file ends; --quiet keeps the warning back.
TEST(CommandLineTool, CutOffFileGivesTheAudioBeforeTheCutWithAWarning) {
    const auto avi = MakeFixture("cli-cut-source.avi",
                                 "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 "
                                 "-f lavfi -i sine=duration=4:sample_rate=22050 "
                                 "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_u8");
    TempDir dir;
    auto bytes = ReadFileBytes(avi);
    bytes.resize(bytes.size() / 2);
    const auto cut = dir / "cut.avi";
    WriteFileBytes(cut, bytes);
    const auto out = dir / "out.wav";
    const auto run = RunTool("--channels 1 --bits 8 --rate 22050 " + Q(cut) + " " + Q(out));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "cut.avi: warning: ")) << run.err;
    const auto wave = ReadWaveFile(out);
    ASSERT_TRUE(wave);
    EXPECT_GT(wave->data.size(), 22050u / 2);  // well over a quarter of the 4 s
    EXPECT_LT(wave->data.size(), 22050u * 4);

    const auto quiet = RunTool("-q -c 1 -b 8 -r 22050 " + Q(cut) + " " + Q(out));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// The second track as ffmpeg's -map 0:a:1 sees it: 8-bit to 16-bit is exact,
// so the samples must agree byte for byte.
TEST(CommandLineTool, SecondTrackEqualsFfmpegsSecondAudioStream) {
    const auto avi = TwoTrackFixture();
    TempDir dir;
    const auto ours = dir / "ours.wav";
    const auto first = dir / "first.wav";
    const auto theirs = dir / "theirs.wav";
    ASSERT_EQ(RunCommand(std::string(VEXLO_FFMPEG) + " -hide_banner -loglevel error -i " + Q(avi) +
                         " -map 0:a:1 -c:a pcm_s16le " + Q(theirs)),
              0);
    for (const char* option : {"--track 2", "-t2", "--track=2"}) {
        SCOPED_TRACE(option);
        const auto run =
            RunTool(std::string(option) + " -c 2 -b 16 -r 22050 " + Q(avi) + " " + Q(ours));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto wave = ReadWaveFile(ours);
        const auto reference = ReadAnyWaveFile(theirs);
        ASSERT_TRUE(wave && reference);
        EXPECT_EQ(wave->channels, 2);
        EXPECT_EQ(wave->data.size(), reference->data.size());
        EXPECT_TRUE(wave->data == reference->data);
    }
    // Track 1, asked for in the same format, is other audio.
    ASSERT_EQ(RunTool("-t 1 -c 2 -b 16 -r 22050 " + Q(avi) + " " + Q(first)).status, 0);
    const auto firstWave = ReadWaveFile(first);
    const auto reference = ReadAnyWaveFile(theirs);
    ASSERT_TRUE(firstWave && reference);
    EXPECT_FALSE(firstWave->data == reference->data);

    const auto third = RunTool("--track 3 " + Q(avi) + " " + Q(dir / "third.wav"));
    EXPECT_EQ(third.status, 1);
    EXPECT_TRUE(Has(third.err, "the file has only 2 audio tracks")) << third.err;
    EXPECT_FALSE(fs::exists(dir / "third.wav"));
}

// "-" writes to standard output whatever it is: a pipe, a file the shell
// opened (also for appending), and the bytes are those of the file output.
TEST(CommandLineTool, StandardOutputGetsTheSameBytesAsAFile) {
    const auto avi = TwoTrackFixture();
    TempDir dir;
    const std::string options = "-t 2 -c 1 -b 16 -r 11025 ";
    ASSERT_EQ(RunTool(options + Q(avi) + " " + Q(dir / "file.wav")).status, 0);
    const auto file = ReadFileBytes(dir / "file.wav");
    ASSERT_GT(file.size(), 44u);

    const auto piped =
        RunShell(Tool() + " " + options + Q(avi) + " - | cat >" + Q(dir / "piped.wav"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(ReadFileBytes(dir / "piped.wav") == file);

    const auto redirected = RunTool(options + Q(avi) + " -");  // stdout is a regular file here
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_TRUE(std::vector<unsigned char>(redirected.out.begin(), redirected.out.end()) == file);

    WriteFileBytes(dir / "appended", {'x', 'y', 'z'});
    ASSERT_EQ(RunShell(Tool() + " " + options + Q(avi) + " - >>" + Q(dir / "appended")).status, 0);
    auto expected = std::vector<unsigned char>{'x', 'y', 'z'};
    expected.insert(expected.end(), file.begin(), file.end());
    EXPECT_TRUE(ReadFileBytes(dir / "appended") == expected);

    // A failure writes nothing at all to standard output.
    const auto failed = RunShell(Tool() + " -t 5 " + Q(avi) + " - | wc -c");
    EXPECT_EQ(failed.out, "0\n");
}

TEST(CommandLineTool, BatchWritesEveryGoodFileAndReportsTheBadOne) {
    const auto avi = TwoTrackFixture();
    const auto mono = MonoFixture();
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    fs::copy_file(avi, dir / "in" / "first.avi");
    fs::copy_file(mono, dir / "in" / "Second.AVI");
    WriteFileBytes(dir / "in" / "broken.avi", std::vector<unsigned char>(100, 'x'));
    fs::copy_file(avi, dir / "in" / "third.avi");
    const auto in = [&](const char* name) { return " " + Q(dir / "in" / name); };

    for (const char* jobs : {"-j 1", "-j 3", ""}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const auto run =
            RunTool(std::string(jobs) + " -c 1 -r 8000 -d " + Q(dir / "out") + in("first.avi") +
                    in("broken.avi") + in("Second.AVI") + in("third.avi"));
        EXPECT_EQ(run.status, 1);
        for (const char* name : {"first.wav", "Second.wav", "third.wav"}) {
            const auto wave = ReadWaveFile(dir / "out" / name);
            ASSERT_TRUE(wave) << name;
            EXPECT_EQ(wave->samplesPerSec, 8000u);
        }
        EXPECT_FALSE(fs::exists(dir / "out" / "broken.wav"));
        // One line per file: the written ones on stdout, the failure on stderr.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
        EXPECT_TRUE(Has(run.out, "first.avi -> " + (dir / "out" / "first.wav").string()))
            << run.out;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(Has(run.err, "broken.avi: not an AVI file")) << run.err;
    }

    // All good: exit 0.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    EXPECT_EQ(RunTool("-q -d " + Q(dir / "out") + in("first.avi") + in("third.avi")).status, 0);

    // One output name twice is refused before anything is written.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "other");
    fs::copy_file(mono, dir / "other" / "first.avi");
    const auto twice = RunTool("-d " + Q(dir / "out") + in("third.avi") + in("first.avi") + " " +
                               Q(dir / "other" / "first.avi"));
    EXPECT_EQ(twice.status, 2);
    EXPECT_TRUE(Has(twice.err, "would both write")) << twice.err;
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // A missing folder is made, with its parents, and said so once; a file
    // in its place is not a folder.
    const auto made = RunTool("-d " + Q(dir / "new" / "wav/") + in("first.avi") + in("third.avi"));
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "new" / "wav" / "first.wav"));
    EXPECT_TRUE(fs::is_regular_file(dir / "new" / "wav" / "third.wav"));
    EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 1) << made.err;
    EXPECT_TRUE(Has(made.err, "made the folder (it did not exist)")) << made.err;
    WriteFileBytes(dir / "plain", {'x'});
    const auto noDirectory = RunTool("-d " + Q(dir / "plain") + in("first.avi"));
    EXPECT_EQ(noDirectory.status, 1);
    EXPECT_TRUE(Has(noDirectory.err, "not a directory")) << noDirectory.err;
}

// SIGTERM in the middle of a batch: the running extraction stops, the
// others do not start, each says so, nothing is left in the folder, and the
// tool ends by the signal.
TEST(CommandLineTool, TerminatedBatchStopsCleanly) {
    const auto avi = MakeFixture("cli-mp3-5min.avi",
                                 "-f lavfi -i sine=frequency=300:duration=300:sample_rate=44100 "
                                 "-ac 2 -c:a libmp3lame -b:a 128k");
    TempDir dir;
    fs::create_directory(dir / "out");
    std::string inputs;
    for (int i = 0; i < 30; ++i) {
        const auto link = dir / ("clip" + std::to_string(i) + ".avi");
        fs::create_symlink(avi, link);
        inputs += " " + Q(link);
    }
    const auto run = RunShell(Tool() + " -j 1 -r 22050 -d " + Q(dir / "out") + inputs +
                              " & pid=$!; for i in $(seq 200); do ls " + Q(dir / "out") +
                              "/*.wav >/dev/null 2>&1 && break; sleep 0.05; done;"
                              " kill -TERM $pid; wait $pid; echo status=$?");
    EXPECT_TRUE(Has(run.out, "status=143")) << run.out << run.err;
    // The signal comes once the first file is written: later ones were running or waiting.
    EXPECT_TRUE(Has(run.err, ": not started: cancelled")) << run.err;
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();  // no temporary left
        ++written;
    }
    EXPECT_LT(written, 30u);
}

// Under a terminal the progress line is drawn and redrawn with \r and ends
// at 100 %; standard output as a terminal is refused for "-".
TEST(CommandLineTool, ProgressOnlyOnATerminal) {
    const auto avi = TwoTrackFixture();
    TempDir dir;
    const auto typescript = [&](const std::string& command) {
        return RunShell("script -qfec " + ShellQuote(command) + " /dev/null");
    };
    const auto single = typescript(Tool() + " -t 2 " + Q(avi) + " " + Q(dir / "a.wav"));
    EXPECT_EQ(single.status, 0) << single.out;
    EXPECT_TRUE(Has(single.out, "\r")) << single.out;
    EXPECT_TRUE(Has(single.out, "100%  0:02 / 0:02")) << single.out;
    EXPECT_TRUE(Has(single.out, "done in")) << single.out;

    const auto batch =
        typescript(Tool() + " -d " + Q(dir.path()) + " " + Q(avi) + " " + Q(MonoFixture()));
    EXPECT_EQ(batch.status, 0) << batch.out;
    EXPECT_TRUE(Has(batch.out, "2/2 files  100%")) << batch.out;

    // A batch with a failure ends with its summary line still there.
    const auto failing =
        typescript(Tool() + " -d " + Q(dir.path()) + " " + Q(avi) + " " + Q(dir / "none.avi"));
    EXPECT_EQ(failing.status, 1);
    EXPECT_TRUE(Has(failing.out, "2/2 files (1 failed)  100%")) << failing.out;
    EXPECT_TRUE(failing.out.ends_with("\r\n")) << failing.out;  // the terminal turns \n into \r\n

    const auto quiet = typescript(Tool() + " -q " + Q(avi) + " " + Q(dir / "b.wav"));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(Has(quiet.out, "%")) << quiet.out;

    const auto terminal = typescript(Tool() + " " + Q(avi) + " -");
    EXPECT_EQ(terminal.status, 2);
    EXPECT_TRUE(Has(terminal.out, "standard output is a terminal")) << terminal.out;
}

TEST(CommandLineTool, InfoListsEveryReadableFileAndFailsForTheOthers) {
    const auto avi = TwoTrackFixture();
    TempDir dir;
    const auto run =
        RunTool("--info " + Q(avi) + " " + Q(dir / "missing.avi") + " " + Q(MonoFixture()));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.out, avi.string() + ": AVI, 1 RIFF part, index: ")) << run.out;
    EXPECT_TRUE(
        Has(run.out,
            "  track 1: PCM (0x0001), 1 channel, 16000 Hz, 16 bits, 0:00:02.000 (32000 samples)"))
        << run.out;
    EXPECT_TRUE(
        Has(run.out,
            "  track 2: PCM (0x0001), 2 channels, 22050 Hz, 8 bits, 0:00:02.000 (44100 samples)"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "cli-s16-mono.avi: AVI")) << run.out;
    EXPECT_TRUE(Has(run.err, "missing.avi: the input cannot be read")) << run.err;

    // Six channels are stored in an extensible format; the codec is the one it names.
    const auto surround = MakeFixture("cli-ac3-5.1.avi",
                                      "-f lavfi -i sine=duration=1:sample_rate=48000 "
                                      "-ac 6 -c:a ac3");
    const auto listed = RunTool("--info " + Q(surround));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(Has(listed.out, "track 1: AC-3 (0xFFFE with 0x2000), 6 channels, 48000 Hz"))
        << listed.out;
}

// Codecs beyond the hand list are named from FFmpeg's table of RIFF tags.
TEST(CommandLineTool, InfoNamesCodecsFromFfmpegsTable) {
    const std::pair<const char*, const char*> codecs[] = {
        {"-c:a wmav2", "Windows Media Audio 2 (0x0161)"},
        {"-c:a libvorbis", "Vorbis (0x566F)"},
        {"-c:a flac", "FLAC (Free Lossless Audio Codec) (0xF1AC)"},
    };
    for (const auto& [encode, name] : codecs) {
        const auto avi =
            MakeFixture("cli-codec-" + std::string(encode + 5) + ".avi",
                        "-f lavfi -i sine=duration=1:sample_rate=44100 " + std::string(encode));
        const auto listed = RunTool("--info " + Q(avi));
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_TRUE(Has(listed.out, std::string("track 1: ") + name)) << listed.out;
    }
}

// A run of identical one-byte Vorbis packets (a stream's digital silence, or
// a hostile file of millions of them) is not decoded packet by packet, and
// the file is exactly what FFmpeg's own decoding of every packet gives: here
// real packets, 3000 copies of one silent packet, and real packets again.
TEST(CommandLineTool, ARunOfIdenticalVorbisPacketsDecodesAsFfmpegDecodesIt) {
    const auto source = MakeFixture("cli-vorbis-stereo-3s.avi",
                                    "-f lavfi -i sine=duration=3:sample_rate=44100 -ac 2 "
                                    "-c:a libvorbis");
    const auto bytes = ReadFileBytes(source);
    const auto u32 = [&bytes](std::size_t at) {
        return std::uint32_t{bytes.at(at)} | std::uint32_t{bytes.at(at + 1)} << 8 |
               std::uint32_t{bytes.at(at + 2)} << 16 | std::uint32_t{bytes.at(at + 3)} << 24;
    };
    const auto tag = [&bytes](std::size_t at) {
        return std::string(bytes.begin() + static_cast<long>(at),
                           bytes.begin() + static_cast<long>(at + 4));
    };
    // The movi list among the top-level chunks, and its chunks.
    std::size_t movi = 12;
    while (!(tag(movi) == "LIST" && tag(movi + 8) == "movi"))
        movi += 8 + ((u32(movi + 4) + 1) & ~1u);
    const std::size_t moviEnd = movi + 8 + u32(movi + 4);
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // offset, bytes with the pad
    for (std::size_t at = movi + 12; at + 8 <= moviEnd; at += chunks.back().second)
        chunks.emplace_back(at, 8 + ((u32(at + 4) + 1) & ~1u));
    ASSERT_GT(chunks.size(), 1000u);

    std::vector<unsigned char> body = {'m', 'o', 'v', 'i'};
    const auto append = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            body.insert(body.end(), bytes.begin() + static_cast<long>(chunks[i].first),
                        bytes.begin() + static_cast<long>(chunks[i].first + chunks[i].second));
    };
    append(0, 1000);
    const unsigned char silent[] = {'0', '0', 'w', 'b', 1, 0, 0, 0, 0x02, 0};
    for (int i = 0; i < 3000; ++i) body.insert(body.end(), std::begin(silent), std::end(silent));
    append(1000, chunks.size());
    std::vector<unsigned char> file(bytes.begin(), bytes.begin() + static_cast<long>(movi));
    const auto putU32 = [&file](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    file.insert(file.end(), {'L', 'I', 'S', 'T'});
    putU32(static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    const auto riffBytes = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<unsigned char>(riffBytes >> (8 * i));

    TempDir dir;
    const auto avi = dir / "silent-run.avi";
    WriteFileBytes(avi, file);
    const auto run = RunTool(Q(avi) + " " + Q(dir / "out.wav"));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(RunCommand("ffmpeg -v error -nostdin -y -i " + Q(avi) + " -f s16le -c:a pcm_s16le " +
                         Q(dir / "ffmpeg.raw")),
              0);
    const auto wave = ReadWaveFile(dir / "out.wav");
    ASSERT_TRUE(wave);
    const auto expected = ReadFileBytes(dir / "ffmpeg.raw");
    EXPECT_GT(expected.size(), 3000u * 1024 * 4);  // the run decodes to audio frames
    EXPECT_TRUE(wave->data == expected)
        << wave->data.size() << " bytes, ffmpeg " << expected.size();
}

// The JSON is parsed back by Python's own parser, with a file name that has
// a quote, a control character and a byte that is not UTF-8 (whose exact
// bytes come back in base64); each of its keys is in the manual page.
TEST(CommandLineTool, InfoJsonParsesBack) {
    const auto avi = TwoTrackFixture();
    TempDir dir;
    const std::string oddName = std::string("odd \"name\"\t\xff.avi");
    fs::copy_file(avi, dir / oddName);
    const auto cut = dir / "cut.avi";
    auto bytes = ReadFileBytes(avi);
    bytes.resize(bytes.size() * 2 / 3);
    WriteFileBytes(cut, bytes);

    const std::string check = R"PY(
import base64, json, os, sys
files = json.load(sys.stdin)
assert len(files) == 4, files
good, odd, cut, missing = files
assert good["container"] == "AVI" and good["riffParts"] == 1, good
tracks = good["audioTracks"]
assert [t["number"] for t in tracks] == [1, 2], tracks
assert [(t["codec"], t["formatTag"], t["channels"], t["samplesPerSecond"], t["bitsPerSample"]) for t in tracks] == \
    [("PCM", 1, 1, 16000, 16), ("PCM", 1, 2, 22050, 8)], tracks
assert abs(tracks[0]["durationSeconds"] - 2.0) < 1e-6 and tracks[0]["samples"] == 32000, tracks[0]
assert tracks[1]["samples"] == 44100, tracks[1]
assert odd["file"].endswith("\t\ufffd.avi") and '"name"' in odd["file"], odd["file"]
assert base64.b64decode(odd["pathBytes"], validate=True) == os.fsencode(sys.argv[1]), odd
assert all("pathBytes" not in f for f in (good, cut, missing)), files
assert any(t["warnings"] for t in cut["audioTracks"]) or cut["warnings"], cut
assert missing["reason"] == "InputUnreadable" and "error" in missing, missing
assert all(f["format"] == 1 for f in files), files
# Every key a script can meet is in the manual page, with its type and meaning.
manual = open(sys.argv[2], encoding="utf-8").read()
def keys(value):
    if isinstance(value, dict):
        for key, inner in value.items():
            yield key
            yield from keys(inner)
    elif isinstance(value, list):
        for inner in value:
            yield from keys(inner)
undocumented = sorted({k for k in keys(files) if '\\fB"%s"\\fR' % k not in manual})
assert not undocumented, undocumented
print("ok")
)PY";
    WriteFileBytes(dir / "check.py", std::vector<unsigned char>(check.begin(), check.end()));
    const auto run = RunShell(Tool() + " --info --json " + Q(avi) + " " + Q(dir / oddName) + " " +
                              Q(cut) + " " + Q(dir / "missing.avi") + " | python3 " +
                              Q(dir / "check.py") + " " + Q(dir / oddName) + " " +
                              Q(std::string(VEXLO_CLI_SOURCE_DIR) + "/vexlo-extract.1"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ok\n") << run.err;
}

// The completion offers the options, the values they take, AVI files for
// inputs and WAVE files for the one output.
TEST(CommandLineTool, BashCompletionOffersOptionsAndFiles) {
    TempDir dir;
    for (const char* name : {"a.avi", "b.AVI", "c.wav", "d.txt"}) WriteFileBytes(dir / name, {});
    fs::create_directory(dir / "sub");
    const std::string script =
        "source /usr/share/bash-completion/bash_completion\n"
        "source " +
        ShellQuote(std::string(VEXLO_CLI_SOURCE_DIR) + "/vexlo-extract.bash-completion") +
        "\n"
        "cd " +
        Q(dir.path()) +
        "\n"
        "offer() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=\"$*\";"
        " COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _vexlo_extract;"
        " printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '; echo; }\n"
        "offer vexlo-extract --tr\n"
        "offer vexlo-extract -b ''\n"
        "offer vexlo-extract ''\n"
        "offer vexlo-extract -c 1 a.avi ''\n"
        "offer vexlo-extract -d sub a.avi ''\n"
        "offer vexlo-extract --info a.avi -\n"
        "offer vexlo-extract -d sub --i\n";
    WriteFileBytes(dir / "complete.sh", std::vector<unsigned char>(script.begin(), script.end()));
    const auto run = RunShell("bash " + Q(dir / "complete.sh"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "--track \n"
              "16 8 \n"
              "a.avi b.AVI sub \n"
              "c.wav sub \n"
              "a.avi b.AVI sub \n"
              "--json --quiet --verbose -q \n"
              " \n");
}

}  // namespace
}  // namespace vexlo::test
