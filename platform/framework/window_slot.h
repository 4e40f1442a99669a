// The place of a program's window among the windows of the same program that
// its user has open at once: the lowest number from 0 that no other holds,
// held while the window lives. A main window opens offset by its number, so
// that a second one does not lie exactly on the first.
//
// A number is a lock on one byte of "<program>.windows" in the folder of the
// program's settings (an open-file-description lock, which the kernel drops
// with the descriptor, so that a program that crashed holds nothing). That
// folder and the one above it are made when missing, nothing higher (a home
// that is gone stays gone). Where there is no such folder and it cannot be
// made, or the file cannot be locked, every window has the number 0.
#pragma once

#include <string>

namespace vexlo::fw {

class WindowSlot {
public:
    // How many numbers there are; with all of them held a window gets 0.
    static constexpr int kSlots = 64;

    // Takes the lowest free number for `program` in `folder` ("" or a folder
    // that cannot be made: number 0, nothing held).
    WindowSlot(const std::string& folder, const std::string& program);
    ~WindowSlot();
    WindowSlot(const WindowSlot&) = delete;
    WindowSlot& operator=(const WindowSlot&) = delete;

    [[nodiscard]] int Number() const { return number_; }

private:
    int fd_ = -1;
    int number_ = 0;
};

}  // namespace vexlo::fw
