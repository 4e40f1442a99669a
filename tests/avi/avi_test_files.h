// Helpers for the AVI reader's tests: synthetic AVI files built with the RIFF
// builder (layouts ffmpeg writes only for huge files, or never), a chunk
// locator for patching fields of real files, and reading a stream whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/avi/avi_file_stream.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/avifile.h"
#include "platform/avi/byte_source.h"
#include "tests/support/riff_builder.h"
#include "tests/support/stream_handle.h"

namespace vexlo::test {

// Builds AVI files in memory or on disk, opens them through the stream API and finds or patches
// fields in their bytes. BuildAvi turns a SyntheticAudio, a SyntheticLayout and a list of payloads
// into a SyntheticFile, whose bytes go to OpenFromBytes and whose audio field is what
// ReadWholeTrack should return. The locator half is independent of the builder: ListChunks walks
// the bytes, FindChunk picks an offset, and PutU32 or PutU16 overwrites a field there. Locate
// before patching a size, since the walk itself relies on the sizes. WriteSparseAudioAvi combines
// both halves.
struct Opened {
    HRESULT result = AVIERR_OK;
    StreamHandle stream;
};

inline Opened OpenFromBytes(const Bytes& bytes) {
    // The source takes ownership of a vector of std::byte, so the input is converted element by
    // element and the caller's bytes stay free to be patched and opened again.
    std::vector<std::byte> copy(bytes.size());
    std::transform(bytes.begin(), bytes.end(), copy.begin(),
                   [](unsigned char b) { return static_cast<std::byte>(b); });
    PAVISTREAM stream = nullptr;
    Opened opened;
    opened.result =
        OpenAviAudioStreamFromSource(std::make_unique<MemoryByteSource>(std::move(copy)), &stream);
    // The handle takes over the raw pointer whatever the result was, so a test must check `result`
    // before it uses the stream.
    opened.stream.reset(stream);
    return opened;
}

// The whole track as the engine reads it: a size query, then one data read.
inline Bytes ReadWholeTrack(IAVIStream* stream) {
    LONG byteCount = 0, sampleCount = 0;
    const LONG start = AVIStreamStart(stream);
    // The null buffer makes this a size query: it yields the bytes to allocate and the sample
    // count that the second call passes on.
    if (AVIStreamRead(stream, start, AVIStreamLength(stream), nullptr, 0, &byteCount,
                      &sampleCount) != AVIERR_OK)
        throw std::runtime_error("size query failed");
    Bytes bytes(static_cast<std::size_t>(byteCount));
    LONG delivered = 0;
    // The second call must deliver exactly the promised byte count. A short read throws, so it
    // can't pass as a shorter track in a comparison.
    if (AVIStreamRead(stream, start, sampleCount, bytes.data(), byteCount, &delivered, nullptr) !=
            AVIERR_OK ||
        delivered != byteCount)
        throw std::runtime_error("data read failed");
    return bytes;
}

// Asks for the size first, then fetches the format into a buffer of that size. Failure of either
// call gives an empty result rather than an exception, so compare the result with an expected
// format to notice it.
inline Bytes FormatOf(IAVIStream* stream) {
    LONG size = 0;
    if (AVIStreamReadFormat(stream, 0, nullptr, &size) != AVIERR_OK) return {};
    Bytes format(static_cast<std::size_t>(size));
    if (AVIStreamReadFormat(stream, 0, format.data(), &size) != AVIERR_OK) return {};
    return format;
}

// ---- Locating chunks in a file's bytes -------------------------------------

struct LocatedChunk {
    std::string id;
    std::string listType;  // for RIFF and LIST
    std::size_t offset;    // of the FourCC
    std::uint32_t size;
};

// Little-endian, whatever the host: the bytes 44 AC 00 00 give 0xAC44, which is 44100. Each byte
// is widened before its shift, because a plain unsigned char would be promoted to int and a top
// byte of 0x80 or more would not fit after shifting by 24.
inline std::uint32_t GetU32(const Bytes& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) throw std::out_of_range("GetU32 past the end");
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Overwrites four bytes in place, lowest first, so 0x01020304 is stored as 04 03 02 01. The buffer
// never grows; a field that would cross its end throws before anything is written.
inline void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    if (at + 4 > bytes.size()) throw std::out_of_range("PutU32 past the end");
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void PutU16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    if (at + 2 > bytes.size()) throw std::out_of_range("PutU16 past the end");
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

// Every chunk of a well-formed file in file order, descending into RIFF and
// LIST (test files only: no damage handling).
inline void ListChunksIn(const Bytes& bytes, std::size_t begin, std::size_t end,
                         std::vector<LocatedChunk>& out) {
    std::size_t at = begin;
    // A chunk needs its full 8-byte header before `end`; a shorter tail is ignored.
    while (at + 8 <= end) {
        LocatedChunk chunk{std::string(bytes.begin() + at, bytes.begin() + at + 4), "", at,
                           GetU32(bytes, at + 4)};
        // Limits the descent to the enclosing range, so a container that claims more than its
        // parent holds is not followed past it.
        const std::size_t dataEnd = std::min<std::size_t>(end, at + 8 + chunk.size);
        const bool container = chunk.id == "RIFF" || chunk.id == "LIST";
        if (container && chunk.size >= 4)
            chunk.listType = std::string(bytes.begin() + at + 8, bytes.begin() + at + 12);
        // The container goes in before its children, which gives file order and lets FindChunk
        // count occurrences from the front.
        out.push_back(chunk);
        // Children start after the 8-byte header and the 4-byte list type. A container of size 0
        // is listed but not entered.
        if (container && chunk.size >= 4) ListChunksIn(bytes, at + 12, dataEnd, out);
        // RIFF pads chunks to even length without counting the pad in the size: a chunk of size 3
        // takes 8 + 3 + 1 = 12 bytes.
        at += 8 + static_cast<std::size_t>(chunk.size) + (chunk.size & 1);
    }
}

inline std::vector<LocatedChunk> ListChunks(const Bytes& bytes) {
    std::vector<LocatedChunk> out;
    ListChunksIn(bytes, 0, bytes.size(), out);
    return out;
}

// The nth chunk (0-based) with this id (or, for "LIST movi", this list type).
inline LocatedChunk FindChunk(const Bytes& bytes, const std::string& id, int nth = 0) {
    for (const auto& chunk : ListChunks(bytes)) {
        // Nine characters mean an id, a separator and a list type: "LIST movi" splits into
        // characters 0 to 3 and 5 to 8. Any other length is compared with the chunk id alone, so
        // "RIFF" matches both 'AVI ' and 'AVIX' parts.
        const bool match = id.size() == 9
                               ? (chunk.id == id.substr(0, 4) && chunk.listType == id.substr(5, 4))
                               : chunk.id == id;
        // `nth` goes down only on a match, because && skips the decrement otherwise. With nth = 1
        // the first match lowers it to 0 and the second is returned.
        if (match && nth-- == 0) return chunk;
    }
    throw std::runtime_error("no chunk " + id);
}

// Compares plain ids only; the "LIST movi" form that FindChunk accepts would count nothing here.
inline int CountChunks(const Bytes& bytes, const std::string& id) {
    int count = 0;
    for (const auto& chunk : ListChunks(bytes)) count += chunk.id == id;
    return count;
}

// ---- Synthetic AVI files ---------------------------------------------------

struct SyntheticAudio {
    // The first fields go to the strf format, while scale, rate, start and sampleSize go to the
    // strh header. Nothing ties the two together, so a test can make them disagree; one that wants
    // a consistent file must change both, as EightBitAudio does.
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 2;
    std::uint32_t samplesPerSec = 8000;
    std::uint16_t blockAlign = 4;
    std::uint16_t bitsPerSample = 16;
    // Writes the cbSize field even when there are no extra bytes. A non-empty formatExtra brings
    // the field in by itself.
    bool writeCbSize = false;
    Bytes formatExtra;  // after cbSize
    std::uint32_t scale = 1;
    std::uint32_t rate = 8000;
    std::uint32_t start = 0;
    std::uint32_t sampleSize = 4;
};

struct SyntheticLayout {
    bool video = true;  // a video stream 0 before the audio stream
    // Must be at least 1: the first RIFF is opened ahead of the loop over the parts and closed
    // inside it.
    int riffParts = 1;  // RIFF 'AVI ' and riffParts - 1 RIFF 'AVIX'
    bool idx1 = true;
    bool openDml = false;
    bool recLists = false;  // each video + audio pair in a LIST 'rec '
};

struct SyntheticFile {
    Bytes bytes;
    Bytes audio;  // all audio chunks' payloads, in order
    // Stays 0 unless the layout asks for OpenDML.
    std::size_t indxOffset = 0;
    std::vector<std::size_t> standardIndexOffsets;  // ix## chunk headers
};

inline Bytes AudioChunkPayload(std::size_t byteCount, unsigned seed) {
    Bytes bytes(byteCount);
    // Seed 0 gives 1, 8, 15 and so on; seed 1 starts at 32. Because 31 is odd, seeds 0 to 255 all
    // give different first bytes, so swapped chunks show up in a comparison; after that the
    // patterns repeat.
    for (std::size_t i = 0; i < byteCount; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed * 31 + 1) & 0xFF);
    return bytes;
}

inline SyntheticFile BuildAvi(const SyntheticAudio& audio, const SyntheticLayout& layout,
                              const std::vector<Bytes>& audioChunks) {
    SyntheticFile file;
    RiffBuilder riff;
    // The stream number is also the digit in the chunk ids: with video the audio chunks are "01wb"
    // and their index "ix01", without it "00wb" and "ix00".
    const int audioStream = layout.video ? 1 : 0;
    const char audioId[5] = {'0', static_cast<char>('0' + audioStream), 'w', 'b', '\0'};
    const char indexId[5] = {'i', 'x', '0', static_cast<char>('0' + audioStream), '\0'};
    const auto parts = static_cast<std::size_t>(layout.riffParts);

    riff.Open("RIFF", "AVI ");
    riff.Open("LIST", "hdrl");
    riff.Chunk("avih", Payload().U32(40000).Zeros(20).U32(layout.video ? 2 : 1).Zeros(28));
    if (layout.video) {
        riff.Open("LIST", "strl");
        riff.Chunk("strh", Payload().Tag("vids").Tag("FMP4").Zeros(12).U32(1).U32(25).Zeros(24));
        riff.Chunk("strf", Payload().U32(40).Zeros(36));
        riff.Close();
    }
    riff.Open("LIST", "strl");
    // The length field holds the number of chunks, whatever sampleSize says, so for PCM it differs
    // from the count of blocks: 12 chunks of 64 bytes store 12 here but hold 192 blocks of 4
    // bytes.
    riff.Chunk("strh", Payload()
                           .Tag("auds")
                           .U32(1)
                           .Zeros(8)
                           .U32(0)
                           .U32(audio.scale)
                           .U32(audio.rate)
                           .U32(audio.start)
                           .U32(static_cast<std::uint32_t>(audioChunks.size()))
                           .U32(0)
                           .U32(0xFFFFFFFF)
                           .U32(audio.sampleSize)
                           .Zeros(8));
    Payload format;
    format.U16(audio.formatTag)
        .U16(audio.channels)
        .U32(audio.samplesPerSec)
        .U32(audio.samplesPerSec * audio.blockAlign)
        .U16(audio.blockAlign)
        .U16(audio.bitsPerSample);
    // Without this the format is the 16-byte form that ends at bitsPerSample; with it there are 18
    // bytes plus the extra ones.
    if (audio.writeCbSize || !audio.formatExtra.empty())
        format.U16(static_cast<std::uint16_t>(audio.formatExtra.size())).Add(audio.formatExtra);
    riff.Chunk("strf", format);
    if (layout.openDml) {
        // The index of indexes sits in the header, ahead of the ix## chunks it points to. Its
        // entries, 16 bytes for each part, are therefore reserved as zeros and patched once each
        // part's index has been placed.
        file.indxOffset = riff.Offset();
        Payload super;
        super.U16(4).U8(0).U8(0).U32(static_cast<std::uint32_t>(parts)).Tag(audioId).Zeros(12);
        super.Zeros(16 * parts);
        riff.Chunk("indx", super);
    }
    riff.Close();  // strl
    riff.Close();  // hdrl

    struct Entry {
        const char* id;
        std::uint32_t flags;
        std::size_t headerOffset;
        std::uint32_t size;
    };
    for (std::size_t part = 0; part < parts; ++part) {
        if (part > 0) riff.Open("RIFF", "AVIX");
        const std::size_t moviOffset = riff.Offset();
        riff.Open("LIST", "movi");
        std::vector<Entry> entries;
        std::vector<std::pair<std::size_t, std::uint32_t>> audioData;  // data offset, size
        // Integer bounds share the chunks out without gap or overlap: 10 chunks in 3 parts give
        // 0-3, 3-6 and 6-10. With fewer chunks than parts, some movi lists stay empty.
        const std::size_t first = part * audioChunks.size() / parts;
        const std::size_t last = (part + 1) * audioChunks.size() / parts;
        for (std::size_t i = first; i < last; ++i) {
            // Kept as an index, not a reference, since the entries pushed below may reallocate the
            // vector before the size of the 'rec ' list is filled in.
            const std::size_t recEntry = entries.size();
            if (layout.recLists) {
                entries.push_back({"rec ", 1, riff.Offset(), 0});
                riff.Open("LIST", "rec ");
            }
            if (layout.video) {
                entries.push_back({"00dc", 0x10, riff.Offset(), 3});
                riff.Chunk("00dc", Bytes{0xB6, 0x01, 0x02});
            }
            const auto size = static_cast<std::uint32_t>(audioChunks[i].size());
            entries.push_back({audioId, 0x10, riff.Offset(), size});
            // The OpenDML index points at a chunk's data, hence the 8 bytes past its header; idx1
            // points at the header itself.
            audioData.emplace_back(riff.Offset() + 8, size);
            riff.Chunk(audioId, audioChunks[i]);
            if (layout.recLists) {
                riff.Close();
                // Known only once the list is closed: everything after its 8-byte header,
                // including the 'rec ' type.
                entries[recEntry].size =
                    static_cast<std::uint32_t>(riff.Offset() - entries[recEntry].headerOffset - 8);
            }
            file.audio.insert(file.audio.end(), audioChunks[i].begin(), audioChunks[i].end());
        }
        if (layout.openDml) {
            // Both indexes count from the 'movi' FourCC, 8 bytes into the list. The first chunk's
            // header is thus at 4 for idx1, and its data at 12 for the standard index.
            const std::size_t base = moviOffset + 8;
            Payload standard;
            standard.U16(2)
                .U8(0)
                .U8(1)
                .U32(static_cast<std::uint32_t>(audioData.size()))
                .Tag(audioId)
                .U64(base)
                .U32(0);
            for (const auto& [dataOffset, size] : audioData)
                standard.U32(static_cast<std::uint32_t>(dataOffset - base)).U32(size);
            const std::size_t at = riff.Offset();
            file.standardIndexOffsets.push_back(at);
            riff.Chunk(indexId, standard);
            // Skips the indx chunk's 8-byte header, its 24 fixed bytes and the entries of earlier
            // parts; part 1 starts at indxOffset + 48. The entry takes the absolute offset of the
            // ix## chunk, its size with header, and its number of audio chunks.
            const std::size_t entry = file.indxOffset + 8 + 24 + 16 * part;
            riff.PatchU64(entry, at);
            riff.PatchU32(entry + 8, static_cast<std::uint32_t>(standard.size() + 8));
            riff.PatchU32(entry + 12, static_cast<std::uint32_t>(audioData.size()));
        }
        riff.Close();  // movi
        // Only the first RIFF gets an idx1, so in a file of several parts it covers just that
        // part's chunks.
        if (part == 0 && layout.idx1) {
            Payload index;
            for (const Entry& e : entries) {
                index.Add(Bytes(e.id, e.id + 4))
                    .U32(e.flags)
                    .U32(static_cast<std::uint32_t>(e.headerOffset - (moviOffset + 8)));
                index.U32(e.size);
            }
            riff.Chunk("idx1", index);
        }
        riff.Close();  // RIFF
    }
    file.bytes = riff.bytes();
    return file;
}

// `count` chunks of `byteCount` bytes each, all different.
inline std::vector<Bytes> EqualChunks(std::size_t count, std::size_t byteCount) {
    std::vector<Bytes> chunks;
    for (std::size_t i = 0; i < count; ++i)
        chunks.push_back(AudioChunkPayload(byteCount, static_cast<unsigned>(i)));
    return chunks;
}

// 8 bits a sample of `formatTag` (PCM, A-law, mu-law): a block of one byte
// per channel.
inline SyntheticAudio EightBitAudio(std::uint16_t formatTag, std::uint16_t channels,
                                    std::uint32_t rate) {
    SyntheticAudio audio;
    audio.formatTag = formatTag;
    audio.channels = channels;
    audio.samplesPerSec = rate;
    audio.rate = rate;
    // One byte per channel makes the block, and the strh sample size has to match it.
    audio.blockAlign = channels;
    audio.sampleSize = channels;
    audio.bitsPerSample = 8;
    return audio;
}

// An AVI file on disk with `chunks` audio chunks of `chunkBytes` bytes each,
// without video or idx1, all of whose audio is a hole in the file: it claims
// hours of audio but takes no space. The RIFF and movi sizes are 0 (up to the
// file's end), as a recording cut off before its sizes were written.
inline void WriteSparseAudioAvi(const std::filesystem::path& path, const SyntheticAudio& audio,
                                std::uint32_t chunkBytes, int chunks = 1) {
    SyntheticLayout layout;
    layout.video = false;
    layout.idx1 = false;
    // One block of audio is enough for BuildAvi to lay out valid headers; the chunk is then cut
    // off again.
    const std::size_t smallChunk = audio.blockAlign;
    Bytes head = BuildAvi(audio, layout, {Bytes(smallChunk)}).bytes;
    // Must come before the sizes are zeroed: with a RIFF size of 0 the walk would not enter the
    // file and FindChunk would throw.
    const std::size_t movi = FindChunk(head, "LIST movi").offset;
    // With neither idx1 nor OpenDML index the small chunk is the last thing in the file, so
    // trimming the tail removes it; a blockAlign of 4 cuts 12 bytes.
    head.resize(head.size() - 8 - smallChunk);  // the small chunk gives way to the long ones
    PutU32(head, 4, 0);
    PutU32(head, movi + 4, 0);
    const Bytes chunkHeader = Payload().Tag("00wb").U32(chunkBytes);
    std::fstream out(path, std::ios::binary | std::ios::out | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    std::uint64_t at = head.size();
    for (int i = 0; i < chunks; ++i) {
        // Seeks over the previous payload without writing it; the gap reads back as zeros.
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(chunkHeader.data()),
                  static_cast<std::streamsize>(chunkHeader.size()));
        at += chunkHeader.size() + chunkBytes;
    }
    out.close();
    // Nothing was written after the last chunk header, so the file is extended to cover that
    // payload too. Closing first gets the buffered headers to disk before the size changes.
    std::filesystem::resize_file(path, at);
}

}  // namespace vexlo::test
