// A tiny RIFF writer for test fixtures that ffmpeg would never produce:
// damaged sizes, missing pads, unusual index layouts. Header-only.
//
//   RiffBuilder riff;
//   riff.Open("RIFF", "AVI ");
//   riff.Open("LIST", "hdrl");
//   riff.Chunk("avih", Payload().Zeros(56));
//   riff.Close().Close();
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vexlo::test {

using Bytes = std::vector<unsigned char>;

// Little-endian fields appended one after the other.
class Payload {
public:
    Payload& U8(std::uint8_t value) { return Append(&value, 1); }
    Payload& U16(std::uint16_t value) { return Append(&value, 2); }
    Payload& U32(std::uint32_t value) { return Append(&value, 4); }
    Payload& U64(std::uint64_t value) { return Append(&value, 8); }
    Payload& Tag(const char (&fourcc)[5]) { return Append(fourcc, 4); }
    Payload& Zeros(std::size_t count) {
        bytes_.resize(bytes_.size() + count, 0);
        return *this;
    }
    Payload& Add(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    operator const Bytes&() const { return bytes_; }
    [[nodiscard]] const Bytes& bytes() const { return bytes_; }

private:
    Payload& Append(const void* data, std::size_t count) {
        const auto* at = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), at, at + count);
        return *this;
    }
    Bytes bytes_;
};

class RiffBuilder {
public:
    // Starts a RIFF or LIST: FourCC, a size patched by Close(), the type.
    RiffBuilder& Open(const char (&id)[5], const char (&type)[5]) {
        Append(id, 4);
        open_.push_back(bytes_.size());
        const std::uint32_t placeholder = 0;
        Append(&placeholder, 4);
        Append(type, 4);
        return *this;
    }

    // Ends the innermost open RIFF or LIST and stores its size.
    RiffBuilder& Close() {
        if (open_.empty()) throw std::logic_error("RiffBuilder::Close without Open");
        const std::size_t sizeAt = open_.back();
        open_.pop_back();
        PatchU32(sizeAt, static_cast<std::uint32_t>(bytes_.size() - sizeAt - 4));
        return *this;
    }

    // A chunk with its payload and, for an odd size, the pad byte (unless
    // `pad` is false: a writer that forgets it).
    RiffBuilder& Chunk(const char (&id)[5], const Bytes& payload, bool pad = true) {
        Append(id, 4);
        const auto size = static_cast<std::uint32_t>(payload.size());
        Append(&size, 4);
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        if (pad && (size & 1)) bytes_.push_back(0);
        return *this;
    }

    RiffBuilder& Raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Where the next byte goes.
    [[nodiscard]] std::size_t Offset() const { return bytes_.size(); }

    void PatchU32(std::size_t at, std::uint32_t value) { Patch(at, &value, 4); }
    void PatchU64(std::size_t at, std::uint64_t value) { Patch(at, &value, 8); }

    [[nodiscard]] const Bytes& bytes() const { return bytes_; }

private:
    void Append(const void* data, std::size_t count) {
        const auto* at = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), at, at + count);
    }
    void Patch(std::size_t at, const void* data, std::size_t count) {
        if (at > bytes_.size() || bytes_.size() - at < count)
            throw std::out_of_range("RiffBuilder patch outside the bytes written");
        std::memcpy(bytes_.data() + at, data, count);
    }

    Bytes bytes_;
    std::vector<std::size_t> open_;
};

}  // namespace vexlo::test
