/*
 * Implements the AVI and global memory functions so that they act out a script, held in one shared
 * object that a test fills before the engine runs and inspects afterwards. Opening a file serves
 * the scripted format and bytes as a stream, a memory block holding a WAVE image becomes another
 * stream, and a conversion yields a fixed byte pattern in the target format. Along the way the
 * calls log their names, and counters follow live streams, blocks and locks. The state lasts for
 * the whole process, so each test has to reset it first.
 */
#include "tests/engine/scripted_avi_services.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

#include "platform/avi/avi_stream.h"
#include "platform/memory/global_memory.h"

namespace vexlo::test {
namespace {

// Calls per function name since the last reset. It lives outside the script object, so Reset has
// to clear it separately.
std::map<std::string, int> callNumbers;

// Records the call and says whether the script makes it fail.
bool Record(const std::string& name) {
    auto& services = Scripted();
    services.calls.push_back(name);
    // Counted before the comparison, so the first call is "#1". Calls that succeed count too:
    // "GlobalLock#2" lets one lock through and fails the next.
    const int number = ++callNumbers[name];
    return services.failing.count(name) > 0 ||
           services.failing.count(name + "#" + std::to_string(number)) > 0;
}

// A stream over fixed bytes. Construction and destruction move the shared openStreams counter,
// which is how a test notices a stream that was never let go.
class ScriptedStream : public IAVIStream {
public:
    ScriptedStream(std::vector<unsigned char> format, LONG start, LONG length,
                   std::vector<unsigned char> data)
        : format_(std::move(format)), start_(start), length_(length), data_(std::move(data)) {
        ++Scripted().openStreams;
    }
    ~ScriptedStream() override { --Scripted().openStreams; }

    LONG Start() override { return start_; }
    LONG Length() override { return length_; }

    // The script's reads, as the scripted AVIStreamRead serves them: a size
    // query reports the data's size and the count asked for, a data read
    // delivers what fits. A script may make bytes and samples disagree (a
    // kilobyte for two samples), which the stream contract's own Read refuses,
    // so reads never go through it.
    HRESULT ScriptedRead(LONG sampleCount, LPVOID buffer, LONG bufferBytes, LONG* bytesRead,
                         LONG* samplesRead) {
        if (!buffer) {
            // Logged under its own name and without Record, so size queries use up no number:
            // "AVIStreamRead#1" is the first read with a buffer.
            Scripted().calls.push_back("AVIStreamRead(size)");
            if (Scripted().sizeQueriesFail) return AVIERR_UNSUPPORTED;
            if (bytesRead) *bytesRead = static_cast<LONG>(data_.size());
            if (samplesRead) *samplesRead = sampleCount;
            return AVIERR_OK;
        }
        if (Record("AVIStreamRead")) return AVIERR_FILEREAD;
        // A smaller buffer cuts the delivery short: 40 bytes of data and room for 16 deliver 16.
        // The position plays no part, so each read starts at the first byte.
        const LONG delivered = std::min(bufferBytes, static_cast<LONG>(data_.size()));
        std::memcpy(buffer, data_.data(), static_cast<std::size_t>(delivered));
        if (bytesRead) *bytesRead = delivered;
        if (samplesRead) *samplesRead = sampleCount;
        return AVIERR_OK;
    }

private:
    // The span points into format_, so it is valid only while the stream lives.
    std::span<const std::byte> Format() const override { return std::as_bytes(std::span(format_)); }
    // Not reached: see ScriptedRead.
    std::uint64_t SamplesThatFit(std::uint64_t, std::uint64_t, std::uint64_t) const override {
        return 0;
    }
    std::uint64_t ByteCount(std::uint64_t, std::uint64_t) const override { return 0; }
    HRESULT Deliver(std::uint64_t, std::uint64_t, std::byte*) override {
        return AVIERR_UNSUPPORTED;
    }

    std::vector<unsigned char> format_;
    LONG start_;
    LONG length_;
    std::vector<unsigned char> data_;
};

}  // namespace

// Puts the members back to their defaults and restarts the call numbers. If the numbers ran on, a
// "#1" in a later test would not match its first call.
void ScriptedAviServices::Reset() {
    *this = ScriptedAviServices{};
    callNumbers.clear();
}

ScriptedAviServices& Scripted() {
    // Created on first use, so it is ready whichever file asks first. Access is not locked, so a
    // test that runs the engine on another thread must join it before looking.
    static ScriptedAviServices services;
    return services;
}

unsigned char ConvertedByte(std::size_t index) {
    // Index 5 gives 38, and index 37 gives 262, which wraps to 6. Since 7 is odd, 256 bytes in a
    // row are all different, so shifted data is noticed.
    return static_cast<unsigned char>((index * 7 + 3) & 0xFF);
}

}  // namespace vexlo::test

// What an HGLOBAL points to here. It stands outside the test namespace because the memory
// functions and their handle type are global.
struct GlobalBlock {
    std::vector<unsigned char> bytes;
    // Counts nested locks, so the block stays locked until the last of them is undone.
    int locks = 0;
};

using vexlo::test::Record;
using vexlo::test::Scripted;
using vexlo::test::ScriptedStream;

void AVIFileInit() {
    Scripted().calls.push_back("AVIFileInit");
    ++Scripted().initCount;
}

void AVIFileExit() {
    Scripted().calls.push_back("AVIFileExit");
    ++Scripted().exitCount;
}

HRESULT AVIStreamOpenFromFileA(PAVISTREAM* stream, LPCSTR, DWORD streamType, LONG streamIndex,
                               UINT mode, const CLSID* handler) {
    *stream = nullptr;
    if (Record("AVIStreamOpenFromFileA")) return AVIERR_FILEOPEN;
    // Accepts just the first audio stream, with mode 0x40 and no handler of the caller's, so a
    // change in how the engine opens its input makes these tests fail.
    if (streamType != streamtypeAUDIO || streamIndex != 0 || mode != 0x40 || handler)
        return AVIERR_BADPARAM;
    // The stream gets copies of format and data, so the script keeps the originals for a test to
    // compare with the output.
    auto& s = Scripted();
    *stream = new ScriptedStream(s.sourceFormat, s.sourceStart, s.sourceLength, s.sourceData);
    return AVIERR_OK;
}

LONG AVIStreamStart(PAVISTREAM stream) {
    Scripted().calls.push_back("AVIStreamStart");
    return stream->Start();
}

LONG AVIStreamLength(PAVISTREAM stream) {
    Scripted().calls.push_back("AVIStreamLength");
    return stream->Length();
}

HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* formatBytes) {
    if (Record("AVIStreamReadFormat")) return AVIERR_FILEREAD;
    return stream->ReadFormat(position, format, formatBytes);
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG, LONG sampleCount, LPVOID buffer, LONG bufferBytes,
                      LONG* bytesRead, LONG* samplesRead) {
    // The cast relies on each stream in these tests having been made here as a ScriptedStream.
    return static_cast<ScriptedStream*>(stream)->ScriptedRead(sampleCount, buffer, bufferBytes,
                                                              bytesRead, samplesRead);
}

ULONG AVIStreamRelease(PAVISTREAM stream) {
    Scripted().calls.push_back("AVIStreamRelease");
    // A null stream is logged as well, so a needless release still shows in the order of calls.
    return stream ? stream->Release() : 0;
}

HRESULT AVIMakeStreamFromClipboard(UINT clipboardFormat, HANDLE block, PAVISTREAM* stream) {
    *stream = nullptr;
    if (Record("AVIMakeStreamFromClipboard")) return AVIERR_MEMORY;
    if (clipboardFormat != CF_WAVE) return AVIERR_BADPARAM;
    // Copied, because the engine frees the block right after this call and the stream must go on
    // without it.
    const std::vector<unsigned char> bytes = static_cast<HGLOBAL>(block)->bytes;
    Scripted().images.push_back(bytes);
    // The image stream serves the image's format and data as the image says.
    std::uint32_t formatBytes = 0;
    std::uint32_t dataBytes = 0;
    // With a format of n bytes, the data length stands at 24 + n and the samples start at 28 + n:
    // 40 and 44 for n = 16, 44 and 48 for n = 20.
    std::memcpy(&formatBytes, bytes.data() + 16, 4);
    std::memcpy(&dataBytes, bytes.data() + 24 + formatBytes, 4);
    std::vector<unsigned char> format(bytes.begin() + 20, bytes.begin() + 20 + formatBytes);
    std::vector<unsigned char> data(bytes.begin() + 28 + formatBytes,
                                    bytes.begin() + 28 + formatBytes + dataBytes);
    *stream = new ScriptedStream(std::move(format), 0, 0, std::move(data));
    return AVIERR_OK;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* converted, PAVISTREAM source,
                                AVICOMPRESSOPTIONS* options, CLSID* handler) {
    *converted = nullptr;
    if (Record("AVIMakeCompressedStream")) return AVIERR_NOCOMPRESSOR;
    // Only a bare 16-byte target format is accepted, which is also the amount copied below.
    if (!source || !options || handler || options->fccType != streamtypeAUDIO ||
        options->cbFormat != 16)
        return AVIERR_BADPARAM;
    WAVEFORMATEX target{};
    std::memcpy(&target, options->lpFormat, 16);
    auto& s = Scripted();
    // Kept in order of the calls, so entry 0 is the first stage's target and entry 1 the second's.
    s.conversionTargets.push_back(target);
    // The size follows from the script and the target alone, not from the source: 10 samples at
    // block align 4 make 40 bytes.
    std::vector<unsigned char> data(static_cast<std::size_t>(s.convertedLength) *
                                    target.nBlockAlign);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = vexlo::test::ConvertedByte(i);
    std::vector<unsigned char> format(16);
    std::memcpy(format.data(), &target, 16);
    *converted = new ScriptedStream(std::move(format), 0, s.convertedLength, std::move(data));
    return AVIERR_OK;
}

HGLOBAL GlobalAlloc(UINT flags, std::size_t byteCount) {
    // Record stands first, so a request with other flags is still logged and numbered before it is
    // refused.
    if (Record("GlobalAlloc") || flags != GMEM_MOVEABLE) return nullptr;
    ++Scripted().liveBlocks;
    auto* block = new GlobalBlock;
    // Filled with 0xEE and not zeros, so a byte the engine forgets to write stands out in the
    // image.
    block->bytes.assign(byteCount, 0xEE);
    return block;
}

LPVOID GlobalLock(HGLOBAL block) {
    if (Record("GlobalLock")) return nullptr;
    // lockedBlocks counts blocks and not locks, so only the first of several nested locks raises
    // it.
    if (block->locks++ == 0) ++Scripted().lockedBlocks;
    return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
    Scripted().calls.push_back("GlobalUnlock");
    // The check for locks > 0 keeps a surplus unlock from driving the counters below zero. As on
    // Windows, the result is nonzero while the block is still locked.
    if (block->locks > 0 && --block->locks == 0) --Scripted().lockedBlocks;
    return block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    Scripted().calls.push_back("GlobalFree");
    // lockedBlocks is left as it is, so a block freed while locked keeps that counter above 0 and
    // fails the release checks.
    --Scripted().liveBlocks;
    delete block;
    return nullptr;
}

// Not logged, so asking for a size does not disturb the expected order of calls; a null handle
// gives 0.
std::size_t GlobalSize(HGLOBAL block) { return block ? block->bytes.size() : 0; }
