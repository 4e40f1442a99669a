// What the result boxes say beneath their message: the reasons of failures
// in the user's words, and the damage a successful extraction got over. The
// real engine and the real AVI reader on real files; boxes answered by a
// script.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/framework/background_work.h"
#include "resources/resource.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/slow_decoding.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/extract_dlg.h"
#include "ui/extract_report.h"

using namespace vexlo::test;

namespace {

// Runs one extraction of `avi` into `wave` (stereo, 16 bits, 44100) through
// the dialog, answering the confirmation with Yes; the boxes shown.
std::vector<vexlo::fw::MessageBoxRequest> Extract(const std::filesystem::path& avi,
                                                  const std::filesystem::path& wave) {
    ScriptedUi ui;
    ui.yesNoAnswers = {IDYES};
    CExtractDlg dlg;
    RunModal(dlg, [&] {
        Field(dlg, IDC_AVI_PATH)->setText(QString::fromStdString(avi.string()));
        Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(wave.string()));
        List(dlg, IDC_CHANNELS)->setCurrentIndex(1);
        List(dlg, IDC_BITS)->setCurrentIndex(1);
        List(dlg, IDC_RATE)->setCurrentIndex(7);
        QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
    });
    return ui.boxes;
}

}  // namespace

class ExtractReportTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScopedConfigHome> config_;

private slots:
    void init() { config_ = std::make_unique<ScopedConfigHome>(); }
    void cleanup() { config_.reset(); }

    void eachReasonHasItsOwnWords_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("category");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("words");
        using R = vexlo::ErrorReason;
        using C = vexlo::ErrorCategory;
        auto row = [](const char* name, R reason, C category, qint64 value, const char* words) {
            QTest::newRow(name) << static_cast<int>(reason) << static_cast<int>(category) << value
                                << QString::fromUtf8(words);
        };
        row("not AVI", R::NotAnAviFile, C::Format, 0, "AVI ファイルではありません。");
        row("no audio", R::NoAudioTrack, C::Format, 0, "音声トラックがありません。");
        row("no such track", R::NoSuchTrack, C::Format, 2, "音声トラックは 2 本です");
        row("too large", R::ResultTooLarge, C::Unsupported, 6 * 3600 + 45 * 60 + 20,
            "書き出せる長さは約 6 時間 45 分です");
        row("too large, minutes", R::ResultTooLarge, C::Unsupported, 200, "約 3 分 20 秒です");
        row("folder refuses", R::OutputRefused, C::Io, 0, "WAVE ファイルを作成できません。");
        row("output is input", R::OutputIsInput, C::Io, 0, "AVI ファイルと同じファイル");
        row("disk full", R::DiskFull, C::Io, 0, "ディスクの空き容量が足りない");
        row("unreadable", R::InputUnreadable, C::Io, 0, "AVI ファイルを読み込めません。");
        row("not a file", R::InputNotRegularFile, C::Io, 0, "ファイルではありません。");
        row("no decoder", R::NoDecoder, C::Unsupported, 0, "この音声の形式には対応していません。");
        row("damaged", R::DamagedAudio, C::Format, 0, "音声データが壊れている");
        row("memory", R::OutOfMemory, C::Memory, 0, "メモリーが足りない");
        row("memory, by category", R::Unspecified, C::Memory, 0, "メモリーが足りない");
        row("unspecified", R::Unspecified, C::Internal, 0, "抽出の途中で問題が起きました。");
    }
    void eachReasonHasItsOwnWords() {
        QFETCH(int, reason);
        QFETCH(int, category);
        QFETCH(qint64, value);
        QFETCH(QString, words);
        const vexlo::PlatformError error{static_cast<vexlo::ErrorCategory>(category), 0x47,
                                         "what went wrong", static_cast<vexlo::ErrorReason>(reason),
                                         value};
        const QString details = QString::fromStdString(vexlo::ui::FailureDetails(&error));
        QVERIFY2(details.contains(words), qPrintable(details));
        // The reason first, the technical line last.
        QVERIFY2(details.endsWith(QStringLiteral("技術情報: ") +
                                  QString::fromStdString(vexlo::Describe(error))),
                 qPrintable(details));
    }

    void aFileThatIsNoAviFileFailsWithDetails() {
        TempDir dir;
        const auto input = dir / "notes.avi";
        std::ofstream(input) << "これは AVI ファイルではありません。\n";
        const auto boxes = Extract(input, dir / "out.wav");
        QCOMPARE(boxes.size(), std::size_t{3});
        // The engine's own box comes first, as it always did.
        QCOMPARE(boxes[1].text, std::string("「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。"));
        QVERIFY(boxes[1].details.empty());
        QCOMPARE(boxes[2].text, std::string("抽出できませんでした。"));
        QCOMPARE(boxes[2].caption, std::string("エラー"));
        const vexlo::PlatformError* error = vexlo::LastPlatformError();
        QVERIFY(error);
        QCOMPARE(boxes[2].details, vexlo::ui::FailureDetails(error));
        const QString details = QString::fromStdString(boxes[2].details);
        QVERIFY2(details.startsWith(QStringLiteral("AVI ファイルではありません。\n")),
                 qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("技術情報: format error")), qPrintable(details));
        QVERIFY(!std::filesystem::exists(dir / "out.wav"));
    }

    void aCutOffFileSucceedsAndSaysSo() {
        const auto whole =
            MakeFixture("report-pcm-stereo.avi",
                        "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                        "-f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 "
                        "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 2");
        TempDir dir;
        const auto input = dir / "cut.avi";
        std::vector<unsigned char> bytes = ReadFileBytes(whole);
        bytes.resize(bytes.size() * 6 / 10);
        WriteFileBytes(input, bytes);
        const auto boxes = Extract(input, dir / "out.wav");
        QCOMPARE(boxes.size(), std::size_t{2});
        QCOMPARE(boxes[1].text, std::string("抽出に成功しました。"));
        const QString details = QString::fromStdString(boxes[1].details);
        QVERIFY2(details.contains(QStringLiteral("・ファイルが途中で切れています。")),
                 qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("技術情報: \nthe file is cut off")),
                 qPrintable(details));
        QVERIFY(std::filesystem::exists(dir / "out.wav"));
    }

    void aWholeFileSucceedsWithoutDetails() {
        const auto whole =
            MakeFixture("report-pcm-stereo.avi",
                        "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                        "-f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 "
                        "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 2");
        TempDir dir;
        const auto boxes = Extract(whole, dir / "out.wav");
        QCOMPARE(boxes.size(), std::size_t{2});
        QCOMPARE(boxes[1].text, std::string("抽出に成功しました。"));
        QVERIFY(boxes[1].details.empty());
    }

    void cancellingARealExtractionKeepsTheOldOutputAndLeavesNothing_data() {
        QTest::addColumn<int>("way");
        for (const CancelWay way : kCancelWays)
            QTest::newRow(CancelWayName(way)) << static_cast<int>(way);
    }
    void cancellingARealExtractionKeepsTheOldOutputAndLeavesNothing() {
        QFETCH(int, way);
        // Twenty minutes of AC-3 5.1, decoded at a pace that takes half a
        // minute on any machine: the window shows and the work is cancelled
        // well before its end.
        const auto avi =
            MakeFixture("report-long-ac3.avi",
                        "-f lavfi -i sine=frequency=440:duration=1200:sample_rate=48000 "
                        "-f lavfi -i testsrc=size=32x24:rate=1:duration=1200 "
                        "-map 1:v -map 0:a -c:v mpeg4 -c:a ac3 -ac 6 -b:a 384k");
        TempDir dir;
        const auto wave = dir / "old.wav";
        std::ofstream(wave) << "the old output";
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        const ScopedSlowDecoding slow;
        CExtractDlg dlg;
        std::chrono::steady_clock::time_point asked;
        std::chrono::steady_clock::duration latency{};
        bool windowSeen = false;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(QString::fromStdString(avi.string()));
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(wave.string()));
            List(dlg, IDC_CHANNELS)->setCurrentIndex(1);
            List(dlg, IDC_BITS)->setCurrentIndex(1);
            List(dlg, IDC_RATE)->setCurrentIndex(7);
            QTimer::singleShot(0, [&] {
                // The cancel comes while the decoding is slowed down.
                QTRY_VERIFY_WITH_TIMEOUT(vexlo::fw::CurrentProgressWindow() && slow.TookHold(),
                                         20000);
                windowSeen = true;
                QWidget* window = vexlo::fw::CurrentProgressWindow();
                asked = std::chrono::steady_clock::now();
                CancelFrom(window, static_cast<CancelWay>(way));
            });
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
            latency = std::chrono::steady_clock::now() - asked;
        });
        QVERIFY(windowSeen);
        qInfo("cancel took %lld ms",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
        QVERIFY(latency < std::chrono::milliseconds(500));
        QCOMPARE(ui.boxes.size(), std::size_t{1});  // the confirmation alone
        std::ifstream kept(wave);
        std::string content;
        std::getline(kept, content);
        QCOMPARE(content, std::string("the old output"));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        QCOMPARE(names, std::vector<std::string>{"old.wav"});
    }
};

VEXLO_UI_TEST_MAIN(ExtractReportTest)
#include "test_extract_report.moc"
