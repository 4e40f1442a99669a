// Checked little-endian reads over a span of bytes. A read that does not fit
// leaves the position where it was and returns nothing; the caller decides
// what a short field means. No read ever touches a byte outside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace vexlo {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t position() const { return position_; }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }

    [[nodiscard]] std::optional<std::uint8_t> u8() { return read<std::uint8_t>(); }
    [[nodiscard]] std::optional<std::uint16_t> u16() { return read<std::uint16_t>(); }
    [[nodiscard]] std::optional<std::uint32_t> u32() { return read<std::uint32_t>(); }
    [[nodiscard]] std::optional<std::uint64_t> u64() { return read<std::uint64_t>(); }

    [[nodiscard]] std::optional<std::span<const std::byte>> bytes(std::size_t count) {
        if (count > remaining()) return std::nullopt;
        auto view = bytes_.subspan(position_, count);
        position_ += count;
        return view;
    }

    [[nodiscard]] bool skip(std::size_t count) {
        if (count > remaining()) return false;
        position_ += count;
        return true;
    }

    [[nodiscard]] bool seek(std::size_t position) {
        if (position > bytes_.size()) return false;
        position_ = position;
        return true;
    }

private:
    template <typename T>
    std::optional<T> read() {
        if (sizeof(T) > remaining()) return std::nullopt;
        T value;
        std::memcpy(&value, bytes_.data() + position_, sizeof(T));  // host is little-endian
        position_ += sizeof(T);
        return value;
    }

    std::span<const std::byte> bytes_;
    std::size_t position_ = 0;
};

// Little-endian stores into a byte buffer the caller has sized.
inline void StoreU16(std::byte* at, std::uint16_t value) { std::memcpy(at, &value, 2); }
inline void StoreU32(std::byte* at, std::uint32_t value) { std::memcpy(at, &value, 4); }

}  // namespace vexlo
