// What an extraction leaves for its front end comes back by value from the
// thread that ran it: the result, the failure, the warnings and the boxes.
#include "engine/extraction_outcome.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/message_box.h"
#include "tests/engine/engine_test_helpers.h"
#include "tests/engine/scripted_avi_services.h"

namespace vexlo::test {
namespace {

TEST(ExtractionOutcome, ComesBackWholeFromTheThreadThatDidTheWork) {
    Scripted().Reset();
    Scripted().failing.insert("AVIStreamOpenFromFileA");
    MessageBoxRecorder shown;
    ClearLastPlatformError();

    ExtractionOutcome outcome;
    std::thread worker([&] {
        outcome = RunExtraction(ExtractRequest{"in.avi", "out.wav", 0, 2, 16, 44100});
    });
    worker.join();

    EXPECT_FALSE(outcome.written);
    ASSERT_TRUE(outcome.failure);
    EXPECT_FALSE(outcome.failure->message.empty());
    EXPECT_EQ(outcome.boxes,
              std::vector<std::string>{std::string("エラー: ") + kAviOpenFailedText});
    ASSERT_EQ(shown.boxes.size(), 1u);  // the box was shown as well as recorded
    // The worker's record is not this thread's, and nobody needs it to be.
    EXPECT_EQ(LastPlatformError(), nullptr);
}

TEST(ExtractionOutcome, HoldsOnlyWhatItsOwnWorkLeft) {
    SetLastPlatformError({ErrorCategory::Io, std::nullopt, "an earlier failure"});
    AddPlatformWarning("an earlier warning");
    const ExtractionOutcome outcome = CollectExtraction([] {
        AddPlatformWarning("cut off at byte 0x10");
        return true;
    });
    EXPECT_TRUE(outcome.written);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{"cut off at byte 0x10"});
    EXPECT_TRUE(outcome.boxes.empty());

    const ExtractionOutcome failed = CollectExtraction([] { return false; });
    EXPECT_FALSE(failed.written);
    EXPECT_FALSE(failed.failure);  // a failure without a recorded reason has none
}

}  // namespace
}  // namespace vexlo::test
