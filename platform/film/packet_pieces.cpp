// Packets as lists of file ranges: their compact form and their reading.
#include "platform/film/packet_pieces.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vexlo::film {
namespace {

// One read covers ranges whose file span stays within this many bytes, and
// whose distance from the range before is no larger than kMaxReadGapBytes
// (a transport stream's video packets between two of the audio's).
constexpr std::uint64_t kMaxReadSpanBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxReadGapBytes = std::uint64_t{64} << 10;

void PutNumber(std::vector<std::uint8_t>& codes, std::uint64_t value) {
    while (value >= 0x80) {
        codes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    codes.push_back(static_cast<std::uint8_t>(value));
}

// The codes were written by PutNumber: no check beyond the end is needed.
std::uint64_t TakeNumber(const std::uint8_t*& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *at++;
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

// Walks the ranges of the packets from one onwards.
class RangeWalk {
public:
    RangeWalk(const std::uint8_t* codes, const std::uint8_t* end) : at_(codes), end_(end) {}

    // The next range, or false after the last packet's last.
    bool Next(FileRange& range) {
        if (left_ == 0) {
            if (at_ >= end_) return false;
            left_ = TakeNumber(at_);
            offset_ = TakeNumber(at_);
        } else {
            offset_ += TakeNumber(at_);
        }
        range.offset = offset_;
        range.byteCount = static_cast<std::uint32_t>(TakeNumber(at_));
        offset_ += range.byteCount;
        --left_;
        return true;
    }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::uint64_t left_ = 0;  // ranges left in the current packet
    std::uint64_t offset_ = 0;
};

}  // namespace

std::uint64_t PacketPieces::Add(std::span<const FileRange> ranges) {
    const std::uint64_t first = byteCount_;
    packets_.push_back(Packet{first, codes_.size()});
    try {
        PutNumber(codes_, ranges.size());
        std::uint64_t end = 0;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            PutNumber(codes_, i == 0 ? ranges[i].offset : ranges[i].offset - end);
            PutNumber(codes_, ranges[i].byteCount);
            end = ranges[i].offset + ranges[i].byteCount;
            byteCount_ += ranges[i].byteCount;
        }
    } catch (...) {
        codes_.resize(packets_.back().codeAt);
        packets_.pop_back();
        byteCount_ = first;
        throw;
    }
    return first;
}

ReadResult PacketPieces::Read(ByteSource& file, std::uint64_t offset,
                              std::span<std::byte> into) const {
    if (offset >= byteCount_ || into.empty()) return {0, 0};
    auto packet =
        std::upper_bound(packets_.begin(), packets_.end(), offset,
                         [](std::uint64_t at, const Packet& p) { return at < p.firstByte; });
    --packet;  // the first packet begins at 0, so one begins at or before offset
    RangeWalk walk(codes_.data() + packet->codeAt, codes_.data() + codes_.size());
    std::uint64_t skip = offset - packet->firstByte;

    // The ranges wanted, gathered into runs that one read of the file covers.
    struct Wanted {
        std::uint64_t fileOffset;
        std::size_t byteCount;
        std::size_t into;
    };
    std::vector<Wanted> run;
    std::vector<std::byte> span;
    std::size_t done = 0;
    const auto flush = [&]() -> ReadResult {
        if (run.empty()) return {done, 0};
        const std::uint64_t from = run.front().fileOffset;
        const std::uint64_t to = run.back().fileOffset + run.back().byteCount;
        span.resize(static_cast<std::size_t>(to - from));
        const ReadResult got = file.ReadAt(from, span);
        for (const Wanted& w : run) {
            const std::uint64_t at = w.fileOffset - from;
            if (at >= got.byteCount) break;
            const auto have =
                static_cast<std::size_t>(std::min<std::uint64_t>(w.byteCount, got.byteCount - at));
            std::memcpy(into.data() + w.into, span.data() + at, have);
            if (have < w.byteCount) {
                run.clear();
                return {w.into + have, got.errorNumber};
            }
        }
        done = run.back().into + run.back().byteCount;
        run.clear();
        return {done, 0};
    };

    std::size_t planned = 0;
    FileRange range;
    while (planned < into.size() && walk.Next(range)) {
        if (skip >= range.byteCount) {
            skip -= range.byteCount;
            continue;
        }
        const std::uint64_t begin = range.offset + skip;
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(range.byteCount - skip, into.size() - planned));
        skip = 0;
        if (!run.empty()) {
            const std::uint64_t runFrom = run.front().fileOffset;
            const std::uint64_t runEnd = run.back().fileOffset + run.back().byteCount;
            if (begin < runEnd || begin - runEnd > kMaxReadGapBytes ||
                begin + count - runFrom > kMaxReadSpanBytes) {
                const ReadResult got = flush();
                if (got.byteCount < planned) return got;
            }
        }
        run.push_back(Wanted{begin, count, planned});
        planned += count;
    }
    const ReadResult got = flush();
    return got.byteCount < planned ? got : ReadResult{planned, 0};
}

}  // namespace vexlo::film
