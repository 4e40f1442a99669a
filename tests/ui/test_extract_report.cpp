// What the boxes of the Extract command say beneath their message: the
// reasons of failures in the user's words, found before any work where the
// output is at fault; the question before a file that is no WAVE file is
// replaced; the damage a successful extraction got over; a cancel that is
// kept, and a result box that keys meant for the progress window do not
// answer. The real engine and the real AVI reader on real files; boxes
// answered by a script, or real ones where the test says so.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/file/atomic_file.h"
#include "platform/file/atomic_file_testing.h"
#include "platform/framework/background_work.h"
#include "resources/resource.h"
#include "settings/choice_tables.h"
#include "tests/support/child_process.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/slow_decoding.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_config_home.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/extract_dlg.h"
#include "ui/extract_progress.h"
#include "ui/extract_report.h"

using namespace vexlo::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kConfirm = "抽出しますか？";
constexpr const char* kOutputOpenFailed = "ファイルをオープンできません。＞「WAVE ﾌｧｲﾙ」";

// Two seconds of stereo 16-bit PCM at 44100: extracted as it is.
std::filesystem::path StereoClip() {
    return MakeFixture("report-pcm-stereo.avi",
                       "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                       "-f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 "
                       "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 2");
}

// Fills the dialog for `avi` into `wave` (stereo, 16 bits, 44100).
void FillIn(CExtractDlg& dlg, const std::filesystem::path& avi, const std::filesystem::path& wave) {
    Field(dlg, IDC_AVI_PATH)->setText(QString::fromStdString(avi.string()));
    Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(wave.string()));
    List(dlg, IDC_CHANNELS)->setCurrentIndex(1);
    List(dlg, IDC_BITS)->setCurrentIndex(1);
    List(dlg, IDC_RATE)->setCurrentIndex(7);
}

// Runs one extraction of `avi` into `wave` through the dialog, the Yes/No
// boxes answered in turn by `answers` (the confirmation first); the boxes
// shown.
std::vector<vexlo::fw::MessageBoxRequest> Extract(const std::filesystem::path& avi,
                                                  const std::filesystem::path& wave,
                                                  std::deque<int> answers = {IDYES}) {
    ScriptedUi ui;
    ui.yesNoAnswers = std::move(answers);
    CExtractDlg dlg;
    RunModal(dlg, [&] {
        FillIn(dlg, avi, wave);
        QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
    });
    return ui.boxes;
}

std::vector<std::string> Texts(const std::vector<vexlo::fw::MessageBoxRequest>& boxes) {
    std::vector<std::string> texts;
    for (const auto& box : boxes) texts.push_back(box.text);
    return texts;
}

// The WAVE file of an earlier extraction, which a cancelled one must keep.
std::string OldOutput() { return std::string("RIFF\x18\0\0\0WAVE", 12) + "the old output"; }

// Another program's file put at the output at the extraction's commit
// (not at the settings file's, on the UI thread): written beside it, then
// renamed over it.
std::filesystem::path& outputToReplace() {
    static std::filesystem::path path;
    return path;
}
std::thread::id& threadThatSaves() {
    static std::thread::id id;
    return id;
}
void ReplaceOutput() {
    if (std::this_thread::get_id() == threadThatSaves()) return;
    const auto beside = outputToReplace().string() + ".other";
    WriteText(beside, "t\n");
    std::filesystem::rename(beside, outputToReplace());
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Holds the extraction's commit (the moment the new file would take its
// name) until the test lets it go, so that what the user does in that
// moment happens then, however fast the machine. The settings file, written
// on the UI thread, goes through at once.
class CommitHold {
public:
    CommitHold() {
        reached().store(false);
        released().store(false);
        uiThread() = std::this_thread::get_id();
        vexlo::file::RunBeforeCommit(&Hold);
    }
    ~CommitHold() {
        released().store(true);
        vexlo::file::RunBeforeCommit(nullptr);
    }
    [[nodiscard]] bool Reached() const { return reached().load(); }
    void Release() { released().store(true); }

private:
    static std::atomic<bool>& reached() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<bool>& released() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::thread::id& uiThread() {
        static std::thread::id id;
        return id;
    }
    static void Hold() {
        if (std::this_thread::get_id() == uiThread()) return;
        reached().store(true);
        // Let go in any case, so that a failed test does not hang.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!released().load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(2ms);
        }
    }
};

// Runs `step` every 10 ms on the UI thread until it returns true. Each run is
// short and never waits: the windows it looks at come and go in the loops
// that run it.
class EveryTick {
public:
    explicit EveryTick(std::function<bool()> step) : step_(std::move(step)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!done_ && step_()) done_ = true;
            if (done_) timer_.stop();
        });
        timer_.start();
    }
    [[nodiscard]] bool Done() const { return done_; }

private:
    std::function<bool()> step_;
    QTimer timer_;
    bool done_ = false;
};

QMessageBox* ActiveBox(const char* text) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text() == QString::fromUtf8(text) ? box : nullptr;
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
        QTest::addColumn<int>("output");
        QTest::addColumn<QString>("words");
        using R = vexlo::ErrorReason;
        using C = vexlo::ErrorCategory;
        using O = vexlo::file::ExistingOutput;
        auto row = [](const char* name, R reason, C category, qint64 value, O output,
                      const char* words) {
            QTest::newRow(name) << static_cast<int>(reason) << static_cast<int>(category) << value
                                << static_cast<int>(output) << QString::fromUtf8(words);
        };
        row("not AVI", R::NotAnAviFile, C::Format, 0, O::Nothing,
            "「映画.avi」は AVI ファイルではありません。");
        row("no audio", R::NoAudioTrack, C::Format, 0, O::Nothing,
            "「映画.avi」には音声トラックがありません。");
        row("no such track", R::NoSuchTrack, C::Format, 2, O::Nothing, "音声トラックは 2 本です");
        row("too large", R::ResultTooLarge, C::Unsupported, 6 * 3600 + 45 * 60 + 20, O::Nothing,
            "書き出せる長さは約 6 時間 45 分です");
        row("too large, minutes", R::ResultTooLarge, C::Unsupported, 200, O::Nothing,
            "約 3 分 20 秒です");
        row("folder refuses", R::OutputRefused, C::Io, 0, O::Nothing,
            "「音声.wav」を作成できません。フォルダーがあるか");
        row("output is a folder", R::OutputRefused, C::Io, 0, O::Folder,
            "「音声.wav」はフォルダーです。");
        row("output is input", R::OutputIsInput, C::Io, 0, O::Nothing,
            "「WAVE ﾌｧｲﾙ」に「AVI ﾌｧｲﾙ」と同じ「映画.avi」が指定されています。");
        row("disk full", R::DiskFull, C::Io, 0, O::Nothing,
            "ディスクの空き容量が足りないため、「音声.wav」を書き出せません。");
        row("unreadable", R::InputUnreadable, C::Io, 0, O::Nothing,
            "「映画.avi」を読み込めません。");
        row("not a file", R::InputNotRegularFile, C::Io, 0, O::Nothing,
            "「映画.avi」はフォルダーやデバイスなどで、ファイルではありません。");
        row("no decoder", R::NoDecoder, C::Unsupported, 0, O::Nothing,
            "「映画.avi」の音声の形式には対応していません。");
        row("damaged", R::DamagedAudio, C::Format, 0, O::Nothing,
            "「映画.avi」の音声データが壊れている");
        row("memory", R::OutOfMemory, C::Memory, 0, O::Nothing, "メモリーが足りない");
        row("memory, by category", R::Unspecified, C::Memory, 0, O::Nothing, "メモリーが足りない");
        row("unspecified", R::Unspecified, C::Internal, 0, O::Nothing,
            "抽出の途中で問題が起きました。");
    }
    void eachReasonHasItsOwnWords() {
        QFETCH(int, reason);
        QFETCH(int, category);
        QFETCH(qint64, value);
        QFETCH(int, output);
        QFETCH(QString, words);
        const vexlo::PlatformError error{static_cast<vexlo::ErrorCategory>(category), 0x47,
                                         "what went wrong", static_cast<vexlo::ErrorReason>(reason),
                                         value};
        const vexlo::ui::ExtractionFiles files{"/films/映画.avi", "/sounds/音声.wav",
                                               static_cast<vexlo::file::ExistingOutput>(output)};
        const vexlo::fw::BoxNotes notes = vexlo::ui::FailureNotes(&error, files);
        const QString informative = QString::fromStdString(notes.informative);
        QVERIFY2(informative.contains(words), qPrintable(informative));
        // The reason in view, the technical line behind the button.
        QVERIFY2(!informative.contains(QStringLiteral("技術情報")), qPrintable(informative));
        QCOMPARE(notes.details, "技術情報: " + vexlo::Describe(error));
    }

    // A result too large for a WAVE file: the advice names only what the
    // conversion found would take the whole track.
    void aTooLargeResultAdvisesOnlyWhatHelps() {
        vexlo::AssignChoiceTables();
        const vexlo::PlatformError error{
            vexlo::ErrorCategory::Unsupported, std::nullopt,
            "the result would be 2211840000 bytes (3 h 12 min 00 s of 2 channels, 8 bits, 48000 "
            "Hz), more than a WAVE file holds (2147483647 bytes); with this request 3 h 06 min "
            "24 s fit; the whole track fits with mono or a rate of at most 46603 Hz",
            vexlo::ErrorReason::ResultTooLarge, 11184};
        const vexlo::ui::ExtractionFiles files{"/films/映画.avi", "/sounds/音声.wav",
                                               vexlo::file::ExistingOutput::Nothing};
        const QString informative =
            QString::fromStdString(vexlo::ui::FailureNotes(&error, files).informative);
        // The rate the list can select: 44100, not 46603.
        QVERIFY2(
            informative.contains(QStringLiteral(
                "「チャンネル」を「モノラル」、「サンプリングレート」を「44100 kHz」以下のどれか"
                "にすると、全体を書き出せます。")),
            qPrintable(informative));
        QVERIFY2(!informative.contains(QStringLiteral("Bit")), qPrintable(informative));
        QVERIFY2(!informative.contains(QStringLiteral("46603")), qPrintable(informative));
        const vexlo::PlatformError bits{
            vexlo::ErrorCategory::Unsupported, std::nullopt,
            "the result would be ...; the whole track fits with 8 bits or a rate of at most "
            "23999 Hz",
            vexlo::ErrorReason::ResultTooLarge, 11184};
        const QString eight =
            QString::fromStdString(vexlo::ui::FailureNotes(&bits, files).informative);
        QVERIFY2(eight.contains(QStringLiteral(
                     "「量子化ビット数」を「 8 Bit」、「サンプリングレート」を「22050 kHz」以下")),
                 qPrintable(eight));
    }

    void theEnginesBoxAndTheFailureBoxSayWhy() {
        TempDir dir;
        const auto input = dir / "notes.avi";
        std::ofstream(input) << "これは AVI ファイルではありません。\n";
        const auto boxes = Extract(input, dir / "out.wav");
        QCOMPARE(Texts(boxes), (std::vector<std::string>{
                                   kConfirm, "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。",
                                   "抽出できませんでした。"}));
        // The engine's own box, as it always was, now with the reason under it.
        QVERIFY(boxes[1].owner == nullptr);
        QCOMPARE(boxes[1].caption, std::string("エラー"));
        QCOMPARE(boxes[1].notes.informative,
                 std::string("「notes.avi」は AVI ファイルではありません。"));
        QCOMPARE(boxes[2].caption, std::string("エラー"));
        // One reason, once: the failure box keeps only the technical line.
        QCOMPARE(boxes[2].notes.informative, std::string());
        QVERIFY(boxes[2].inputGuarded);
        QVERIFY2(QString::fromStdString(boxes[2].notes.details)
                     .startsWith(QStringLiteral("技術情報: format error")),
                 boxes[2].notes.details.c_str());
        QVERIFY(!std::filesystem::exists(dir / "out.wav"));
    }

    void aBadOutputIsToldBeforeAnyWork_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("words");
        QTest::newRow("missing folder") << "missing folder"
                                        << "「out.wav」を作成できません。";
        QTest::newRow("a folder") << "folder"
                                  << "「out.wav」はフォルダーです。";
        QTest::newRow("read-only folder") << "read-only"
                                          << "「out.wav」を作成できません。";
        QTest::newRow("the input itself") << "input"
                                          << "「AVI ﾌｧｲﾙ」と同じ「in.avi」";
    }
    void aBadOutputIsToldBeforeAnyWork() {
        QFETCH(QString, place);
        QFETCH(QString, words);
        if (place == "read-only" && RunningAsRoot()) QSKIP("root writes in read-only folders");
        TempDir dir;
        const auto input = dir / "in.avi";
        std::filesystem::copy_file(StereoClip(), input);
        const std::vector<unsigned char> before = ReadFileBytes(input);
        auto output = dir / "none" / "out.wav";
        if (place == "folder") {
            output = dir / "out.wav";
            std::filesystem::create_directory(output);
        }
        if (place == "read-only") {
            std::filesystem::create_directory(dir / "locked");
            std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
            output = dir / "locked" / "out.wav";
        }
        if (place == "input") output = input;
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        bool workBegan = false;
        ui.onBox = [&](const vexlo::fw::MessageBoxRequest&) {
            workBegan = workBegan || vexlo::fw::CurrentProgressWindow() != nullptr;
        };
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            FillIn(dlg, input, output);
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        const auto& boxes = ui.boxes;
        QCOMPARE(Texts(boxes),
                 (std::vector<std::string>{kConfirm, kOutputOpenFailed, "抽出できませんでした。"}));
        QVERIFY(!workBegan);
        // Box 2 as the engine shows it: no owner, its caption, the reason
        // under it; the failure box does not say it again.
        QVERIFY(boxes[1].owner == nullptr);
        QCOMPARE(boxes[1].caption, std::string("エラー"));
        QVERIFY2(QString::fromStdString(boxes[1].notes.informative).contains(words),
                 boxes[1].notes.informative.c_str());
        QCOMPARE(boxes[2].notes.informative, std::string());
        QVERIFY2(
            QString::fromStdString(boxes[2].notes.details).startsWith(QStringLiteral("技術情報: ")),
            boxes[2].notes.details.c_str());
        // Right after the confirmation: keys on their way do not answer them.
        QVERIFY(boxes[1].inputGuarded);
        QVERIFY(boxes[2].inputGuarded);
        QVERIFY(ReadFileBytes(input) == before);
    }

    // The dialog's order is input, then output: with both wrong, the input's
    // box comes first, and the output's not at all (the work stops there).
    void withBothPathsWrongTheInputsBoxComesFirst_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("missing") << "missing";
        QTest::newRow("no AVI file") << "text";
    }
    void withBothPathsWrongTheInputsBoxComesFirst() {
        QFETCH(QString, input);
        TempDir dir;
        const auto avi = dir / "in.avi";
        if (input == "text") std::ofstream(avi) << "no film\n";
        const auto boxes = Extract(avi, dir / "none" / "out.wav");
        QCOMPARE(Texts(boxes), (std::vector<std::string>{
                                   kConfirm, "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。",
                                   "抽出できませんでした。"}));
        QVERIFY2(QString::fromStdString(boxes[1].notes.informative)
                     .contains(QStringLiteral("「in.avi」")),
                 boxes[1].notes.informative.c_str());
        QCOMPARE(boxes[2].notes.informative, std::string());
        QVERIFY(!std::filesystem::exists(dir / "none"));
    }

    void aFileThatIsNoWaveFileIsReplacedOnlyWhenTheUserSaysSo_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("a film, No") << "film" << IDNO << true << false << false;
        QTest::newRow("a film, Yes") << "film" << IDYES << true << true << false;
        QTest::newRow("a WAVE file") << "wave" << IDNO << false << true << false;
        QTest::newRow("an empty file") << "empty" << IDNO << false << true << false;
        // The question names the file that is replaced: the link's target.
        QTest::newRow("a film behind a link, Yes") << "film" << IDYES << true << true << true;
    }
    void aFileThatIsNoWaveFileIsReplacedOnlyWhenTheUserSaysSo() {
        QFETCH(QString, existing);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, replaced);
        QFETCH(bool, throughLink);
        TempDir dir;
        const auto output = dir / "b.avi";
        if (existing == "film") std::filesystem::copy_file(StereoClip(), output);
        if (existing == "wave") WriteText(output, OldOutput());
        if (existing == "empty") WriteText(output, "");
        const auto named = throughLink ? dir / "link.wav" : output;
        if (throughLink) std::filesystem::create_symlink("b.avi", named);
        const std::vector<unsigned char> before = ReadFileBytes(output);
        const auto boxes = Extract(StereoClip(), named, {IDYES, answer});
        if (asked) {
            QVERIFY(boxes.size() >= 2);
            QCOMPARE(boxes[1].text,
                     std::string("「b.avi」は WAVE ファイルではありません。置き換えますか？"));
            QCOMPARE(boxes[1].caption, std::string("確認"));
            // No is the default: Enter keeps the file.
            QCOMPARE(boxes[1].type, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING);
            QVERIFY2(QString::fromStdString(boxes[1].notes.informative)
                         .contains(QString::fromStdString(output.string())),
                     boxes[1].notes.informative.c_str());
        }
        QCOMPARE(boxes.size(), std::size_t(asked ? (replaced ? 3 : 2) : 2));
        if (replaced) {
            QCOMPARE(boxes.back().text, std::string("抽出に成功しました。"));
            const std::vector<unsigned char> after = ReadFileBytes(output);
            QVERIFY(after.size() > 44);
            QCOMPARE(std::string(after.begin() + 8, after.begin() + 12), std::string("WAVE"));
            if (throughLink) QVERIFY(std::filesystem::is_symlink(named));
        } else {
            QVERIFY(ReadFileBytes(output) == before);
        }
    }

    // A file that another program puts at the output while the work runs
    // (here at the commit) is kept, and the failure box says why.
    void aFileThatTookTheOutputMeanwhileIsKept() {
        TempDir dir;
        const auto output = dir / "out.wav";
        outputToReplace() = output;
        threadThatSaves() = std::this_thread::get_id();
        vexlo::file::RunBeforeCommit(&ReplaceOutput);
        const auto boxes = Extract(StereoClip(), output);
        vexlo::file::RunBeforeCommit(nullptr);
        QCOMPARE(boxes.back().text, std::string("抽出できませんでした。"));
        QVERIFY2(QString::fromStdString(boxes.back().notes.informative)
                     .contains(QString::fromUtf8("ほかのプログラムによって作成または変更された")),
                 boxes.back().notes.informative.c_str());
        QCOMPARE(ReadFileBytes(output), (std::vector<unsigned char>{'t', '\n'}));
        QCOMPARE(Names(dir.path()), (std::vector<std::string>{"out.wav"}));
    }

    // A disk too small for the file is found before any work, from the
    // track's length alone: one box names the size needed and the space
    // free, and nothing is written there.
    void aFullDiskIsFoundBeforeTheWork() {
        SmallFileSystem disk(64 * 1024);
        if (!disk.Mounted()) QSKIP(disk.Why().c_str());
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        bool workBegan = false;
        ui.onBox = [&](const vexlo::fw::MessageBoxRequest&) {
            workBegan = workBegan || vexlo::fw::CurrentProgressWindow() != nullptr;
        };
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            FillIn(dlg, StereoClip(), disk / "out.wav");
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{kConfirm, "抽出できませんでした。"}));
        QVERIFY(!workBegan);
        // Two seconds of stereo 16-bit at 44100 and the header: 352844 bytes.
        QCOMPARE(ui.boxes[1].notes.informative,
                 std::string("ディスクの空き容量が足りないため、「out.wav」を書き出せません。"
                             "必要な容量は 353 KB、空き容量は 65.5 KB です。"));
        QVERIFY2(QString::fromStdString(ui.boxes[1].notes.details).contains("352844"),
                 ui.boxes[1].notes.details.c_str());
        QVERIFY(ui.boxes[1].inputGuarded);
        QVERIFY(std::filesystem::is_empty(disk.path()));
    }

    void aDeviceIsWrittenWithoutAQuestion() {
        const auto boxes = Extract(StereoClip(), "/dev/null");
        QCOMPARE(Texts(boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
    }

    void aCutOffFileSucceedsWithAWarningAndHowMuchWasWritten() {
        const auto whole =
            MakeFixture("report-pcm-30s.avi",
                        "-f lavfi -i testsrc=size=64x48:rate=25:duration=30 "
                        "-f lavfi -i sine=frequency=440:duration=30:sample_rate=44100 "
                        "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 2");
        TempDir dir;
        const auto input = dir / "cut.avi";
        std::vector<unsigned char> bytes = ReadFileBytes(whole);
        bytes.resize(bytes.size() / 2);
        WriteFileBytes(input, bytes);
        const auto boxes = Extract(input, dir / "out.wav");
        QCOMPARE(Texts(boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
        QCOMPARE(boxes[1].type, MB_OK | MB_ICONWARNING);
        // The length written, from the file on the disk, against about twice
        // that, since half of the file is missing.
        const double written =
            static_cast<double>(std::filesystem::file_size(dir / "out.wav") - 44) / (44100 * 4);
        QVERIFY2(written > 13 && written < 17, qPrintable(QString::number(written)));
        const auto clock = [](double seconds) {
            return vexlo::ui::ClockText(std::chrono::seconds(std::llround(seconds)));
        };
        const QString informative = QString::fromStdString(boxes[1].notes.informative);
        QVERIFY2(informative.startsWith(QString::fromStdString(
                     clock(written) + " / 約 " + clock(2 * written) + " を書き出しました。\n")),
                 qPrintable(informative));
        QVERIFY2(informative.contains(QStringLiteral("・ファイルが途中で切れています。")),
                 qPrintable(informative));
        QVERIFY2(QString::fromStdString(boxes[1].notes.details)
                     .startsWith(QStringLiteral("技術情報: \nthe file is cut off")),
                 boxes[1].notes.details.c_str());
    }

    // A PCM block align of 0 is mended in the output's header; the note
    // says so in Japanese and does not call the AVI file damaged.
    void aMendedHeaderIsNotedAsNoDamage() {
        TempDir dir;
        const auto input = dir / "block-align-0.avi";
        std::vector<unsigned char> bytes = ReadFileBytes(StereoClip());
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t strf = text.find("strf", text.find("auds"));
        QVERIFY(strf != std::string::npos);
        bytes[strf + 8 + 12] = 0;  // nBlockAlign, after the chunk header
        bytes[strf + 8 + 13] = 0;
        WriteFileBytes(input, bytes);
        const auto boxes = Extract(input, dir / "out.wav");
        QCOMPARE(Texts(boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
        const QString informative = QString::fromStdString(boxes[1].notes.informative);
        QVERIFY2(informative.contains(QStringLiteral("\n音声の形式に書かれたブロックの大きさ")),
                 qPrintable(informative));
        QVERIFY2(!informative.contains(QStringLiteral("傷")), qPrintable(informative));
        QVERIFY2(QString::fromStdString(boxes[1].notes.details)
                     .startsWith(QStringLiteral("技術情報: \nthe stored block align 0")),
                 boxes[1].notes.details.c_str());
    }

    void aWholeFileSucceedsWithoutNotes() {
        TempDir dir;
        const auto boxes = Extract(StereoClip(), dir / "out.wav");
        QCOMPARE(Texts(boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
        QCOMPARE(boxes[1].type, MB_OK);
        QVERIFY(boxes[1].notes.informative.empty());
        QVERIFY(boxes[1].notes.details.empty());
    }

    void aCancelPressedDuringTheCommitKeepsTheOldOutputAndShowsNoBox() {
        TempDir dir;
        const auto wave = dir / "old.wav";
        WriteText(wave, OldOutput());
        CommitHold hold;
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        CExtractDlg dlg;
        QString phase;
        // Esc in the progress window while the new file is about to take
        // the old one's name.
        EveryTick cancel([&] {
            QWidget* window = vexlo::fw::CurrentProgressWindow();
            if (!hold.Reached() || !window) return false;
            CancelFrom(window, CancelWay::Escape);
            phase = window->findChild<QLabel*>(QStringLiteral("phase"))->text();
            hold.Release();
            return true;
        });
        RunModal(dlg, [&] {
            FillIn(dlg, StereoClip(), wave);
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        QVERIFY(cancel.Done());
        QCOMPARE(phase, QStringLiteral("キャンセルしています…"));
        QCOMPARE(Texts(ui.boxes), std::vector<std::string>{kConfirm});
        QCOMPARE(ReadText(wave), OldOutput());
        QCOMPARE(Names(dir.path()), std::vector<std::string>{"old.wav"});
    }

    // After a progress window (the work held until it shows) and after a
    // short extraction that showed none.
    void anEscPressedJustBeforeTheSuccessBoxDoesNotCloseIt_data() {
        QTest::addColumn<bool>("window");
        QTest::newRow("after the progress window") << true;
        QTest::newRow("without a progress window") << false;
    }
    void anEscPressedJustBeforeTheSuccessBoxDoesNotCloseIt() {
        QFETCH(bool, window);
        // However long the test takes to press the keys, they come within
        // the box's first moments.
        const auto previousGuard = vexlo::fw::SetBoxInputGuard(1h);
        TempDir dir;
        std::optional<CommitHold> hold;
        if (window) hold.emplace();
        bool windowSeen = false;
        CExtractDlg dlg;
        bool confirmed = false;
        bool stayed = false;
        bool guarded = false;
        // Real boxes: the confirmation answered with Enter; the work held
        // until its progress window is on screen; at the result box, the
        // keys and a click that were meant for the progress window.
        EveryTick user([&] {
            if (!confirmed) {
                if (QMessageBox* confirm = ActiveBox(kConfirm)) {
                    QTest::keyClick(confirm, Qt::Key_Return);
                    confirmed = true;
                }
                return false;
            }
            windowSeen = windowSeen || vexlo::fw::CurrentProgressWindow() != nullptr;
            if (hold && hold->Reached() && vexlo::fw::CurrentProgressWindow()) hold->Release();
            QMessageBox* box = ActiveBox("抽出に成功しました。");
            if (!box) return false;
            QTest::keyClick(box, Qt::Key_Escape);
            QTest::keyClick(box, Qt::Key_Return);
            QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
            guarded = true;
            stayed = box->isVisible();
            box->done(0);
            return true;
        });
        RunModal(dlg, [&] {
            FillIn(dlg, StereoClip(), dir / "out.wav");
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        vexlo::fw::SetBoxInputGuard(previousGuard);
        QVERIFY(confirmed);
        QVERIFY(guarded);
        QVERIFY(stayed);
        // Two seconds of PCM end before the window's half second on any
        // machine but a very slow one; where the window came after all, the
        // box was guarded for that reason, and the test says nothing more.
        if (window) QVERIFY(windowSeen);
        QVERIFY(std::filesystem::exists(dir / "out.wav"));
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
        WriteText(wave, OldOutput());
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
        QCOMPARE(ReadText(wave), OldOutput());
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        QCOMPARE(names, std::vector<std::string>{"old.wav"});
    }
};

VEXLO_UI_TEST_MAIN(ExtractReportTest)
#include "test_extract_report.moc"
