// The looks ahead of extract_wave.h: what an extraction would meet first,
// told before the work. They open the audio stream and the stages as the
// extraction does (the stages as converting streams over the stream before
// them, so no image is read) and release everything before they return.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/extract_wave.h"
#include "engine/stage_chain.h"
#include "engine/wave_file_writer.h"
#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "platform/file/output_check.h"

namespace vexlo::engine {
namespace {

// Leaves the calling thread's last error and warnings as they were: a look
// ahead reports nothing of its own, and what it meets the work meets again.
class KeptRecord {
public:
    KeptRecord() : warnings_(TakePlatformWarnings()) {
        if (const PlatformError* error = LastPlatformError()) error_ = *error;
    }
    ~KeptRecord() {
        (void)TakePlatformWarnings();
        for (std::string& warning : warnings_) AddPlatformWarning(std::move(warning));
        if (error_) {
            SetLastPlatformError(std::move(*error_));
        } else {
            ClearLastPlatformError();
        }
    }
    KeptRecord(const KeptRecord&) = delete;
    KeptRecord& operator=(const KeptRecord&) = delete;

private:
    std::vector<std::string> warnings_;
    std::optional<PlatformError> error_;
};

// The stage streams of a look ahead: converting streams made by the AVI
// file services, as the extraction's stages make theirs over an image.
HRESULT MakeLookAheadStage(PAVISTREAM source, WAVEFORMATEX target, PAVISTREAM* stream) {
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeAUDIO;
    options.lpFormat = &target;
    options.cbFormat = kPcmFormatBytes;
    return AVIMakeCompressedStream(stream, source, &options, nullptr);
}

}  // namespace

bool AudioStreamOpens(const std::string& aviPath, std::int32_t audioTrackIndex) {
    const KeptRecord kept;
    AVIFileInit();
    PAVISTREAM stream = nullptr;
    const bool opened =
        AVIStreamOpenFromFileA(&stream, aviPath.c_str(), streamtypeAUDIO, audioTrackIndex,
                               OF_SHARE_DENY_NONE, nullptr) == AVIERR_OK;
    if (opened) AVIStreamRelease(stream);
    AVIFileExit();
    return opened;
}

std::optional<WaveFilePlan> PlanWaveFile(const ExtractRequest& request,
                                         std::int32_t audioTrackIndex) {
    // Opened once without the chain first: the chain would show the box for
    // a file without the stream, and a look ahead shows none.
    if (!AudioStreamOpens(request.aviPath, audioTrackIndex)) return std::nullopt;
    const KeptRecord kept;
    WaveFilePlan plan;
    const StageStreamMaker makeStage = [&plan](PAVISTREAM source, const WAVEFORMATEX& target,
                                               bool last, PAVISTREAM* stream) {
        // The first stage made tells how many there are, even if it fails.
        if (plan.stages == 0) plan.stages = last ? 1 : 2;
        return MakeLookAheadStage(source, target, stream);
    };
    StageChain chain;
    if (!OpenStageChain(request, audioTrackIndex, makeStage, chain)) return plan;
    // The final read's size query, and its fallback.
    PAVISTREAM last = chain.Stream();
    LONG samples = AVIStreamLength(last);
    LONG bytes = 0;
    std::int64_t dataBytes = 0;
    if (AVIStreamRead(last, AVIStreamStart(last), samples, nullptr, 0, &bytes, &samples) ==
        AVIERR_OK) {
        dataBytes = bytes;
    } else {
        dataBytes = std::int64_t{chain.Format().nBlockAlign} * samples;
    }
    if (dataBytes >= 0) plan.fileBytes = kWaveHeaderBytes + static_cast<std::uint64_t>(dataBytes);
    return plan;
}

std::optional<PlatformError> CheckRoomForWaveFile(const ExtractRequest& request,
                                                  std::int32_t audioTrackIndex) {
    const std::optional<WaveFilePlan> plan = PlanWaveFile(request, audioTrackIndex);
    if (!plan || plan->fileBytes == 0) return std::nullopt;
    return file::CheckFreeSpace(request.wavePath.c_str(), plan->fileBytes);
}

}  // namespace vexlo::engine
