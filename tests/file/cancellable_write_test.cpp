// Writes nobody reads, ended by a cancel from another thread: through a full
// pipe in blocking and in non-blocking mode, and a FIFO that no reader opens.
#include "platform/file/cancellable_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/work_monitor.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::file {
namespace {

using namespace std::chrono_literals;

// Owns both ends and closes those that are not -1. A test that closes an end early must therefore
// put -1 in its place, or the destructor would close the same number again, which may by then name
// another descriptor.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    int ends[2] = {-1, -1};
    [[nodiscard]] int reader() const { return ends[0]; }
    [[nodiscard]] int writer() const { return ends[1]; }
};

// Fills the pipe until it takes nothing more.
void Fill(const Pipe& pipe) {
    // O_NONBLOCK is only borrowed here: without it the last write would wait forever, and left set
    // it would turn the blocking case into a second non-blocking one.
    const int flags = ::fcntl(pipe.writer(), F_GETFL);
    ::fcntl(pipe.writer(), F_SETFL, flags | O_NONBLOCK);
    const std::vector<char> block(65536, 'f');
    // Ends on the first write that fails because no space is left. A pipe of 64 KiB takes the
    // whole first block, and the second write returns -1.
    while (::write(pipe.writer(), block.data(), block.size()) > 0) {}
    ::fcntl(pipe.writer(), F_SETFL, flags);
}

std::span<const std::byte> AsBytes(const std::vector<char>& bytes) {
    return std::as_bytes(std::span(bytes));
}

TEST(CancellableWrite, AWriteNobodyReadsEndsWhenTheWorkIsCancelled) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        Pipe pipe;
        if (nonBlocking) ::fcntl(pipe.writer(), F_SETFL, O_NONBLOCK);
        Fill(pipe);
        WorkMonitor monitor;
        // Whenever the cancel comes, before the write or while it waits, the
        // write ends with nothing more written.
        std::thread canceller([&] {
            std::this_thread::sleep_for(50ms);
            monitor.Cancel();
        });
        const std::vector<char> bytes(1 << 20, 'x');
        const WriteOutcome outcome = WriteUnlessCancelled(pipe.writer(), AsBytes(bytes), &monitor);
        canceller.join();
        EXPECT_EQ(outcome.error, ECANCELED);
        // Exactly zero, as the pipe was full beforehand and nobody makes room in it.
        EXPECT_EQ(outcome.bytesWritten, 0u);
    }
}

TEST(CancellableWrite, EveryByteArrivesInOrderWhenTheReaderReads) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        Pipe pipe;
        if (nonBlocking) ::fcntl(pipe.writer(), F_SETFL, O_NONBLOCK);
        // 3 MiB is far more than a pipe usually holds, so the write has to wait for the reader
        // again and again.
        std::vector<char> bytes(3 << 20);
        // The pattern repeats every 251 bytes, which divides no usual block size: losing 4096
        // bytes would shift it by 80 and show in the comparison.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        std::vector<char> received;
        std::thread reader([&] {
            char buffer[10000];
            for (ssize_t got; (got = ::read(pipe.reader(), buffer, sizeof buffer)) > 0;) {
                received.insert(received.end(), buffer, buffer + got);
            }
        });
        const WriteOutcome outcome = WriteUnlessCancelled(pipe.writer(), AsBytes(bytes), nullptr);
        ::close(std::exchange(pipe.ends[1], -1));
        // The reader's loop ends only when read returns 0, which needs the write end closed, so
        // joining before the close would hang.
        reader.join();
        EXPECT_EQ(outcome.error, 0);
        EXPECT_EQ(outcome.bytesWritten, bytes.size());
        EXPECT_EQ(received, bytes);
    }
}

TEST(CancellableWrite, AFifoOpensWhenItsReaderComesAndGivesUpWhenCancelled) {
    test::TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    WorkMonitor monitor;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        monitor.Cancel();
    });
    errno = 0;
    EXPECT_EQ(OpenFifoUnlessCancelled(fifo.c_str(), O_CLOEXEC, &monitor), -1);
    // Read before the join, which might change errno.
    EXPECT_EQ(errno, ECANCELED);
    canceller.join();

    int readerFd = -1;
    // Opening a FIFO to read waits for a writer, so it needs its own thread; readerFd may be read
    // only after the join.
    std::thread reader([&] { readerFd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
    const int writerFd = OpenFifoUnlessCancelled(fifo.c_str(), O_CLOEXEC, nullptr);
    reader.join();
    ASSERT_GE(writerFd, 0);
    EXPECT_NE(::fcntl(writerFd, F_GETFL) & O_NONBLOCK, 0);
    ::close(writerFd);
    ::close(readerFd);
}

}  // namespace
}  // namespace vexlo::file
