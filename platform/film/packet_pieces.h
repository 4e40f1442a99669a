// Packets that the file holds in several runs (an MPEG transport stream
// splits each PES packet across 188-byte packets, a program stream across
// packs, with headers between the runs): each is listed as the file ranges
// that make it up, not as its bytes, and read back by reading and joining
// those ranges.
//
// The ranges of one packet are kept compact (variable-length numbers: the
// first range's offset, then each range's distance from the previous one's
// end and its length), so that two hours of AC-3 in a transport stream cost
// a few megabytes instead of the 400 MB of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/avi/byte_source.h"

namespace vexlo::film {

struct FileRange {
    std::uint64_t offset = 0;
    std::uint32_t byteCount = 0;
};

class PacketPieces {
public:
    // Lists one more packet, made of `ranges` in the order given (each after
    // the previous one's end in the file). Returns where its bytes begin
    // among the listed packets' bytes (the first packet's at 0, each next
    // one right after the previous). May throw std::bad_alloc.
    std::uint64_t Add(std::span<const FileRange> ranges);

    // The bytes of all the listed packets, one after another.
    [[nodiscard]] std::uint64_t ByteCount() const { return byteCount_; }
    [[nodiscard]] bool Empty() const { return packets_.empty(); }

    // Reads the listed packets' bytes [offset, offset + into.size()) from
    // `file`: few large reads, each across ranges that lie close together.
    // Short at the end of the listed bytes, or where the file falls short
    // (with its errno). Safe on several threads at once.
    [[nodiscard]] ReadResult Read(ByteSource& file, std::uint64_t offset,
                                  std::span<std::byte> into) const;

private:
    struct Packet {
        std::uint64_t firstByte;  // among the listed bytes
        std::uint64_t codeAt;     // where its ranges begin in codes_
    };
    std::vector<Packet> packets_;
    std::vector<std::uint8_t> codes_;
    std::uint64_t byteCount_ = 0;
};

}  // namespace vexlo::film
