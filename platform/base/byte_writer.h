// Checked little-endian writes into a span of bytes at given offsets, the
// counterpart of ByteReader for filling in a header at its named offsets. A
// write that does not fit changes nothing and returns false; no write ever
// touches a byte outside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vexlo {

class ByteWriter {
public:
    explicit ByteWriter(std::span<std::byte> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t size() const { return bytes_.size(); }

    [[nodiscard]] bool u8At(std::size_t offset, std::uint8_t value) { return put(offset, value); }
    [[nodiscard]] bool u16At(std::size_t offset, std::uint16_t value) { return put(offset, value); }
    [[nodiscard]] bool u32At(std::size_t offset, std::uint32_t value) { return put(offset, value); }
    [[nodiscard]] bool u64At(std::size_t offset, std::uint64_t value) { return put(offset, value); }

    // A FourCC as its four characters ("RIFF", "fmt ").
    [[nodiscard]] bool tagAt(std::size_t offset, const char (&fourcc)[5]) {
        return bytesAt(offset, std::as_bytes(std::span<const char>(fourcc, 4)));
    }

    [[nodiscard]] bool bytesAt(std::size_t offset, std::span<const std::byte> from) {
        if (!fits(offset, from.size())) return false;
        if (!from.empty()) std::memcpy(bytes_.data() + offset, from.data(), from.size());
        return true;
    }

private:
    // In subtraction form: no offset, however large, wraps.
    [[nodiscard]] bool fits(std::size_t offset, std::size_t count) const {
        return offset <= bytes_.size() && bytes_.size() - offset >= count;
    }

    template <typename T>
    bool put(std::size_t offset, T value) {
        return bytesAt(offset,
                       std::as_bytes(std::span<const T, 1>(&value, 1)));  // host is little-endian
    }

    std::span<std::byte> bytes_;
};

}  // namespace vexlo
