// Decoding slowed down from outside the program, for the tests that cancel a
// real extraction while it runs: however fast the machine, the work then
// lasts until the cancel has arrived.
//
// This file defines avcodec_send_packet, so that every packet sent to an
// FFmpeg decoder comes here first. It is linked into a test program (which
// then switches it through ScopedSlowDecoding, slow_decoding.h), or preloaded
// into the real program as libvexlo_slow_decoding.so (LD_PRELOAD). While the
// switch is on (slow_decoding_switch.h), packets pass one at a time,
// kBytesPerSecond of compressed audio in all, however many threads decode,
// and the switch tells the test that the slowing took hold. Otherwise
// packets go straight to FFmpeg.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/support/slow_decoding_switch.h"

namespace {

// Twenty minutes of AC-3 5.1 at 384 kbit/s (58 MB) take half a minute.
constexpr double kBytesPerSecond = 2e6;

using SendPacket = int (*)(AVCodecContext*, const AVPacket*);

SendPacket FfmpegSendPacket() {
    static const auto send = [] {
        auto* found = reinterpret_cast<SendPacket>(::dlsym(RTLD_NEXT, "avcodec_send_packet"));
        if (!found) {
            std::fputs("slow decoding: FFmpeg's avcodec_send_packet not found\n", stderr);
            std::abort();
        }
        return found;
    }();
    return send;
}

void WaitTurn(int byteCount) {
    static std::mutex turn;
    const std::lock_guard lock(turn);
    std::this_thread::sleep_for(std::chrono::duration<double>(byteCount / kBytesPerSecond));
}

}  // namespace

extern "C" int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
    if (packet && packet->size > 0) {
        if (const char* flag = vexlo::test::SlowingFlag()) {
            vexlo::test::TellSlowingTookHold(flag);
            WaitTurn(packet->size);
        }
    }
    return FfmpegSendPacket()(context, packet);
}
