/*
 * Limits a Vorbis or Opus track to the packets that its declared length can hold. LengthAllowance
 * turns that length into a budget of samples, and Admit spends it packet by packet, in file order.
 * KeepPacketsTheLengthAllows runs a finished table through an allowance, reading packet heads only
 * where their lengths could matter, and cuts the table at the first packet refused. Where the
 * listing pass already stopped at such a packet, it only removes that one.
 */
#include "platform/film/packets_past_length.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/base/packets_by_length.h"

namespace vexlo::film {
namespace {

// Both the size of a window and the distance within which the next packet must begin for a window
// to be read.
constexpr std::size_t kHeadWindowBytes = 64 * 1024;

}  // namespace

// Gives the packet's length at 48 kHz, or 0 when the head is too short or its frame count is not
// valid. A first byte of 0xFC means configuration 31 and one frame: 8 units, 960 samples.
std::uint32_t OpusPacketSamples(std::span<const std::byte> head) {
    if (head.empty()) return 0;
    const auto toc = static_cast<unsigned>(head[0]);
    const unsigned config = toc >> 3;
    // A frame's length in units of 2.5 ms (120 samples): SILK 10/20/40/60 ms
    // (configurations 0-11), hybrid 10/20 ms (12-15), CELT 2.5/5/10/20 ms.
    static constexpr std::array<std::uint32_t, 4> kSilk = {4, 8, 16, 24};
    static constexpr std::array<std::uint32_t, 4> kCelt = {1, 2, 4, 8};
    const std::uint32_t units = config < 12   ? kSilk[config % 4]
                                : config < 16 ? (config % 2 == 0 ? 4 : 8)
                                              : kCelt[config % 4];
    std::uint32_t frames = 1;
    switch (toc & 3) {
        case 0:
            break;
        case 1:
        case 2:
            frames = 2;
            break;
        default:
            // Code 3 puts the frame count in the low six bits of a second byte. Twelve frames of
            // 10 ms make 48 units, 5760 samples, the most accepted; thirteen give 0.
            if (head.size() < 2) return 0;
            frames = static_cast<unsigned>(head[1]) & 0x3F;
            break;
    }
    // At most 120 ms a packet.
    if (frames == 0 || frames * units > 48) return 0;
    return frames * units * 120;
}

LengthAllowance::LengthAllowance(const FilmTrack& track, double declaredSeconds)
    : declaredSeconds_(declaredSeconds) {
    namespace bound = packets_by_length;
    // Stays empty for other codecs, which then get no limit. The division in the test below keeps
    // the product from overflowing and below kNone. With `most` 10 and a least of 120 the limit is
    // 1080: the tenth packet finds 1080 spent and passes, the eleventh finds 1200 and does not.
    std::optional<std::uint64_t> most;
    if (track.codecShortName == "vorbis" && track.samplesPerSecond > 0) {
        leastSamples_ = bound::kVorbisMinPacketSamples;
        most = bound::MostPackets(
            declaredSeconds, static_cast<std::uint64_t>(track.samplesPerSecond), leastSamples_);
    } else if (track.codecShortName == "opus") {
        // Opus counts its samples at 48 kHz whatever rate the track names.
        opus_ = true;
        leastSamples_ = bound::kOpusMinPacketSamples;
        most = bound::MostPackets(declaredSeconds, bound::kOpusSamplesPerSecond, leastSamples_);
    }
    // A packet is admitted while the packets before it make at most
    // (most - 1) of the least: packets of the least, `most` of them.
    if (most && *most > 0 && *most - 1 < kNone / leastSamples_)
        limit_ = (*most - 1) * leastSamples_;
}

bool LengthAllowance::Admit(std::span<const std::byte> head) {
    if (!Limited()) return true;
    // The test comes before the packet is counted, so the one that crosses the limit is still
    // admitted. A refusal spends nothing, so later packets are refused too.
    if (spent_ > limit_) return false;
    const std::uint64_t samples = opus_ ? OpusPacketSamples(head) : 0;
    // A head that could not be read counts as the least, so every admitted packet spends
    // something.
    spent_ += std::max(samples, leastSamples_);
    return true;
}

bool LengthAllowance::NeedsPacketBytes(std::uint64_t packets) const {
    constexpr std::uint64_t kLongestOpusPacket = 5760;
    // If even the longest packets (120 ms) could not exceed the limit, their heads need no
    // reading: a limit of 57600 lets 10 packets go unread, but not 11.
    return opus_ && Limited() && packets > limit_ / kLongestOpusPacket;
}

void KeepPacketsTheLengthAllows(LengthAllowance allowance, ByteSource& source, PacketTable& table) {
    namespace bound = packets_by_length;
    if (!allowance.Limited()) return;
    // A pass that stopped listed the first packet left out last.
    const bool readBytes = allowance.NeedsPacketBytes(table.packets.size());
    // That last packet was already refused, so it is dropped without counting again and the loop
    // below does not run.
    std::size_t kept = table.stoppedEarly && !table.packets.empty() ? table.packets.size() - 1 : 0;
    std::array<std::byte, 2> head{};
    // The file's bytes are read through a window where the packets lie
    // close together (an MP4's chunks of audio), else a packet's head alone.
    std::vector<std::byte> window;
    std::uint64_t windowStart = 0;
    // Puts up to `want` bytes of a packet into `head` and returns how many it got, fewer where the
    // file falls short. `window` holds the file's bytes from windowStart on.
    const auto readHead = [&](std::size_t at, std::size_t want) -> std::size_t {
        const std::uint64_t offset = table.packets[at].offset;
        const bool inWindow = offset >= windowStart && offset - windowStart + want <= window.size();
        if (!inWindow) {
            const bool close = at + 1 < table.packets.size() &&
                               table.packets[at + 1].offset > offset &&
                               table.packets[at + 1].offset - offset < kHeadWindowBytes;
            window.resize(close ? kHeadWindowBytes : want);
            // Shrinking to what was really read keeps the range test above from taking unread
            // bytes for the file's.
            window.resize(source.ReadAt(offset, window).byteCount);
            windowStart = offset;
        }
        const std::uint64_t from = offset - windowStart;
        const std::size_t got = static_cast<std::size_t>(
            std::min<std::uint64_t>(want, window.size() > from ? window.size() - from : 0));
        std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(from), got, head.begin());
        return got;
    };
    for (; !table.stoppedEarly && kept < table.packets.size(); ++kept) {
        const FilmPacket& packet = table.packets[kept];
        std::size_t got = 0;
        if (readBytes) {
            const std::size_t want = std::min<std::size_t>(head.size(), packet.byteCount);
            if (packet.place == PacketPlace::File) got = readHead(kept, want);
            else if (packet.place == PacketPlace::Stored && packet.offset < table.stored.size())
                got = std::min<std::size_t>(
                    want, table.stored.size() - static_cast<std::size_t>(packet.offset));
            if (packet.place == PacketPlace::Stored)
                std::copy_n(table.stored.begin() + static_cast<std::ptrdiff_t>(packet.offset), got,
                            head.begin());
            // A packet in several runs is counted as its least.
        }
        if (!allowance.Admit(std::span(head).first(got))) break;
    }
    if (kept == table.packets.size()) return;
    const double seconds = allowance.DeclaredSeconds();
    // The note must come before the resize, as it takes the count of packets with those left out.
    table.notes.push_back(table.stoppedEarly
                              ? bound::LeftOutUncountedNote(seconds, kept)
                              : bound::LeftOutNote(table.packets.size(), seconds, kept));
    table.packets.resize(kept);
    // The samples to drop at the end belonged to the last packet of the full listing, which is now
    // gone.
    table.timing.discardEnd = 0;
}

}  // namespace vexlo::film
