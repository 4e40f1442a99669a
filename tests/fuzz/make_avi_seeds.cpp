// Writes synthetic AVI files into a directory as fuzzing seeds: layouts that
// small ffmpeg-made files never have (OpenDML indexes over several RIFF
// parts, `rec ` lists, variable-rate audio with empty chunks).
//
//   make_avi_seeds DIRECTORY
#include <cstdio>
#include <string>

#include "tests/avi/avi_test_files.h"

namespace {

bool Write(const std::string& path, const vexlo::test::Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vexlo::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_avi_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    SyntheticLayout openDml;
    openDml.riffParts = 3;
    openDml.openDml = true;
    SyntheticLayout rec;
    rec.recLists = true;
    SyntheticAudio vbr;
    vbr.formatTag = 0x55;
    vbr.blockAlign = 1152;
    vbr.sampleSize = 0;
    SyntheticLayout audioOnly;
    audioOnly.video = false;
    audioOnly.openDml = true;
    audioOnly.riffParts = 2;
    audioOnly.idx1 = false;
    // A recording stopped before its writer fixed the sizes: the RIFF and
    // movi sizes of an empty file, no idx1, the chunks after them.
    SyntheticLayout interruptedLayout;
    interruptedLayout.idx1 = false;
    Bytes interrupted = BuildAvi({}, interruptedLayout, EqualChunks(6, 16)).bytes;
    const auto movi = FindChunk(interrupted, "LIST movi");
    PutU32(interrupted, movi.offset + 4, 4);
    PutU32(interrupted, 4, static_cast<std::uint32_t>(movi.offset + 12 - 8));
    // A recording stopped after it wrote its idx1, before it fixed the
    // sizes; the last idx1 entry names the video chunk before it, so that
    // the reader rejects the index.
    Bytes rejected = BuildAvi({}, {}, EqualChunks(6, 16)).bytes;
    const auto rejectedMovi = FindChunk(rejected, "LIST movi");
    const auto idx1 = FindChunk(rejected, "idx1");
    constexpr std::size_t kIdx1EntryBytes = 16, kIdx1EntryOffset = 8;
    const std::size_t lastEntry = idx1.offset + 8 + idx1.size - kIdx1EntryBytes;
    PutU32(rejected, lastEntry + kIdx1EntryOffset,
           GetU32(rejected, lastEntry - kIdx1EntryBytes + kIdx1EntryOffset));
    PutU32(rejected, rejectedMovi.offset + 4, 4);
    PutU32(rejected, 4, static_cast<std::uint32_t>(rejectedMovi.offset + 12 - 8));
    const bool ok =
        Write(dir + "/interrupted.avi", interrupted) &&
        Write(dir + "/interrupted-idx1-rejected.avi", rejected) &&
        Write(dir + "/opendml-3-riffs.avi", BuildAvi({}, openDml, EqualChunks(9, 16)).bytes) &&
        Write(dir + "/rec-lists.avi", BuildAvi({}, rec, EqualChunks(4, 12)).bytes) &&
        Write(dir + "/vbr-empty-chunks.avi",
              BuildAvi(vbr, {}, {AudioChunkPayload(30, 1), Bytes{}, AudioChunkPayload(17, 2)})
                  .bytes) &&
        Write(dir + "/opendml-audio-only.avi", BuildAvi({}, audioOnly, EqualChunks(6, 8)).bytes);
    if (!ok) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
