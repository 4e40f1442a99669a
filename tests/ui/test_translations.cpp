// The program in English, from the real catalogue: the dialog, its boxes and
// their notes, the system menu, the progress window's words and the help
// file have no Japanese left; the fields are named by their labels, whose
// mnemonics reach them; the language follows the system's. Real widgets on
// the offscreen platform, boxes and menus answered by a script.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>

#include "platform/framework/help.h"
#include "platform/framework/translation.h"
#include "resources/resource.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/engine_stub.h"
#include "ui/about_dlg.h"
#include "ui/extract_dlg.h"
#include "ui/extract_progress.h"
#include "ui/extract_report.h"

using namespace vexlo::test;
using vexlo::fw::Language;

namespace {

bool HasJapanese(const QString& text) {
    // The ranges take in kana with the CJK punctuation (「 is U+300C), the ideographs, and the
    // full-width and half-width forms. The curly quotes, the ellipsis and the middle dot of the
    // English texts lie outside them, so “clip.avi” does not count as Japanese.
    static const QRegularExpression japanese(
        QStringLiteral("[\\x{3000}-\\x{30ff}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(japanese);
}
// The bytes are read as UTF-8. A malformed sequence decodes to U+FFFD, just past the last range,
// and so is not reported as Japanese.
bool HasJapanese(const std::string& text) { return HasJapanese(QString::fromStdString(text)); }

// Every text a window shows or tells a screen reader, with where it is.
QStringList TextsOf(QWidget* window) {
    // findChildren yields descendants only, so the window's own three texts are put in first.
    QStringList texts{window->windowTitle(), window->accessibleName(),
                      window->accessibleDescription()};
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        texts << widget->accessibleName() << widget->accessibleDescription();
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QPushButton*>(widget)) texts << button->text();
        // A closed list shows only its current entry; going through the items also catches an
        // untranslated one that is not selected.
        if (auto* list = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
        }
    }
    // Widgets without a name or description contribute empty strings, which are dropped here. An
    // empty list therefore means that the window has no text at all.
    texts.removeAll(QString());
    return texts;
}

// Returns the offending texts in their order rather than a yes or no; an empty list is the passing
// result.
QStringList JapaneseIn(const QStringList& texts) {
    QStringList found;
    for (const QString& text : texts) {
        if (HasJapanese(text)) found << text;
    }
    return found;
}

}  // namespace

// Qt Test calls init before and cleanup after each test slot, so every test starts in English with
// a configuration home of its own. The language is state of the whole process, not of this object,
// which is why both functions set it.
class TranslationsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScopedConfigHome> config_;

private slots:
    void init() {
        config_ = std::make_unique<ScopedConfigHome>();
        EngineCalls().clear();
        // ShowLanguage returns the language really shown, which is Japanese when the catalogue is
        // not found. A mismatch here fails init, and Qt Test then skips the test slot instead of
        // running it in the wrong language.
        QCOMPARE(vexlo::fw::ShowLanguage(Language::English, {VEXLO_CATALOGUE_DIR}),
                 Language::English);
    }
    void cleanup() {
        // This runs after a failed test too, so a test may switch the language and leave it
        // switched, as the banner test does.
        vexlo::fw::ShowLanguage(Language::Japanese, {});
        config_.reset();
    }

    // The first language in the list that the program has decides: {"de", "en", "ja"} gives
    // English because "en" precedes "ja", while {"fr", "ja"} passes over "fr" and gives Japanese.
    // A list with neither, such as German alone, gives English; an empty list, "C" and "POSIX"
    // give Japanese.
    void theLanguageFollowsTheSystemsLanguages() {
        const struct {
            QStringList languages;
            Language expected;
        } cases[] = {
            {{"ja-JP", "ja-Jpan-JP", "ja"}, Language::Japanese},
            {{"C"}, Language::Japanese},
            {{"POSIX"}, Language::Japanese},
            {{}, Language::Japanese},
            {{"en-US", "en-Latn-US", "en"}, Language::English},
            {{"de-DE", "de-Latn-DE", "de"}, Language::English},
            {{"fr", "ja"}, Language::Japanese},  // LANGUAGE=fr:ja: Japanese before English
            {{"de", "en", "ja"}, Language::English},
        };
        for (const auto& c : cases) {
            QVERIFY2(vexlo::fw::LanguageFor(c.languages) == c.expected,
                     qPrintable(c.languages.join(u',')));
        }
        // Without its catalogue English cannot be shown: the program's own
        // texts are.
        QCOMPARE(vexlo::fw::ShowLanguage(Language::English, {"/nonexistent"}), Language::Japanese);
        // Both checks depend on the refused switch above having left Japanese in force, although
        // init had set English: the source text comes back unchanged and the help file ending has
        // no ".en".
        QCOMPARE(vexlo::fw::Translate("Resources", "抽出"), std::string("抽出"));
        QCOMPARE(vexlo::fw::HelpFileEnding(), std::string(".HLP"));
    }

    void theDialogIsEnglishAndItsFieldsAreNamedByTheirLabels() {
        ScriptedUi ui;
        CExtractDlg dlg;
        // The checks run inside the lambda while the dialog is open. A failing one returns from
        // the lambda only; the failure is recorded and the code after RunModal still runs.
        RunModal(dlg, [&] {
            QWidget* window = dlg.Widget();
            QCOMPARE(JapaneseIn(TextsOf(window)), QStringList());
            // The focus on 終了 shows from the start, as after a Tab.
            QTRY_VERIFY(window->testAttribute(Qt::WA_KeyboardFocusChange));
            QCOMPARE(Button(dlg, IDC_EXTRACT)->text(), QStringLiteral("E&xtract"));
            // OnInitDialog adds the channel rows in table order, so index 1 is the second row of
            // ChannelChoices.
            QCOMPARE(List(dlg, IDC_CHANNELS)->itemText(1), QStringLiteral("Stereo"));
            QVERIFY(!window->accessibleDescription().isEmpty());
            // Each field's label is its buddy and its name; the label's
            // mnemonic moves the focus there.
            const struct {
                int id;
                Qt::Key mnemonic;
            } fields[] = {{IDC_AVI_PATH, Qt::Key_I},    {IDC_WAVE_PATH, Qt::Key_O},
                          {IDC_WAVE_BUFFER, Qt::Key_Z}, {IDC_CHANNELS, Qt::Key_C},
                          {IDC_RATE, Qt::Key_R},        {IDC_BITS, Qt::Key_B}};
            for (const auto& field : fields) {
                QWidget* control = dlg.GetDlgItem(field.id)->Widget();
                QLabel* label = nullptr;
                // The label is found through its buddy link, not by its text. If no label points
                // at the control, the pointer stays null and the check below leaves the lambda
                // before it is used.
                for (QLabel* candidate : window->findChildren<QLabel*>()) {
                    if (candidate->buddy() == control) label = candidate;
                }
                QVERIFY2(label, qPrintable(QString::number(field.id)));
                // The ampersand only marks the mnemonic and must not be in the accessible name: a
                // label "&Rate" would have to match the name "Rate".
                QCOMPARE(control->accessibleName(), QString(label->text()).remove(u'&'));
                // Focus is still on the field before, so a mnemonic that does nothing is noticed.
                PressKey(field.mnemonic, Qt::AltModifier);
                QVERIFY2(control->hasFocus(), qPrintable(label->text()));
            }
            // Tab reaches every control in template order, the browse
            // buttons told apart for a screen reader.
            QVERIFY(Button(dlg, IDC_BROWSE_AVI)->accessibleDescription() !=
                    Button(dlg, IDC_BROWSE_WAVE)->accessibleDescription());
            // Ten controls with IDCANCEL at both ends: ten presses of Tab visit the nine others
            // and then wrap round to the start.
            const int order[] = {IDCANCEL,        IDC_AVI_PATH, IDC_WAVE_PATH, IDC_WAVE_BUFFER,
                                 IDC_CHANNELS,    IDC_RATE,     IDC_BITS,      IDC_BROWSE_AVI,
                                 IDC_BROWSE_WAVE, IDC_EXTRACT,  IDCANCEL};
            // The mnemonics left the focus on IDC_BITS, so it is put back on the first entry; the
            // loop therefore starts at index 1.
            dlg.GetDlgItem(IDCANCEL)->Widget()->setFocus(Qt::TabFocusReason);
            for (std::size_t i = 1; i < std::size(order); ++i) {
                PressKey(Qt::Key_Tab);
                QVERIFY2(dlg.GetDlgItem(order[i])->Widget()->hasFocus(),
                         qPrintable(QString::number(order[i])));
            }
        });
    }

    void theBoxesAndTheSystemMenuAreEnglish() {
        ScriptedUi ui;
        // One answer is enough: it is for the question in OnExtract. The output is not expected to
        // raise the second question, about replacing a file that is no WAVE file.
        ui.yesNoAnswers = {IDYES};
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(QStringLiteral("/films/clip.avi"));
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(config_->Output()));
            // PreTranslateMessage turns Return into OnExtract whichever control has the focus, and
            // OnExtract reads the two paths just set from the fields.
            PressKey(Qt::Key_Return);
            // OnSysCommand handles only IDM_ABOUTBOX itself and hands this command to the base
            // class, whose menu the script records.
            dlg.SendMessage(WM_SYSCOMMAND, SC_KEYMENU, VK_APPS);
        });
        QCOMPARE(ui.boxes.size(), std::size_t(2));
        QCOMPARE(ui.boxes[0].text, std::string("Extract the audio?"));
        QCOMPARE(ui.boxes[0].caption, std::string("Confirm"));
        QCOMPARE(ui.boxes[1].text, std::string("The audio was extracted."));
        QCOMPARE(ui.boxes[1].caption, std::string("Vexlo"));
        QCOMPARE(ui.menus.size(), std::size_t(1));
        QStringList items;
        for (const CMenu::Item& item : ui.menus[0].items)
            items << QString::fromStdString(item.text);
        // The empty string is the separator that OnInitDialog appends before the about entry.
        QCOMPARE(items, QStringList({"&Close\tAlt+F4", "", "&About Vexlo…"}));

        // A box of the framework, its fixed sentence over a path.
        ui.boxes.clear();
        AfxMessageBox("設定を保存できませんでした。\n/home/someone/.config/Tembrix", MB_OK);
        QCOMPARE(ui.boxes.at(0).text,
                 std::string("The settings could not be saved.\n/home/someone/.config/Tembrix"));
        AfxMessageBox(AFX_IDP_PARSE_INT, MB_OK);
        QCOMPARE(ui.boxes.at(1).text, std::string("Enter a whole number."));
    }

    void theAboutBoxIsEnglish() {
        ScriptedUi ui;
        CAboutDlg about;
        RunModal(about, [&] {
            QCOMPARE(about.Widget()->windowTitle(), QStringLiteral("About Vexlo"));
            QCOMPARE(JapaneseIn(TextsOf(about.Widget())), QStringList());
        });
    }

    void everyReasonAndNoteIsEnglishAndNamesItsFile() {
        using vexlo::ErrorReason;
        const vexlo::ui::ExtractionFiles files{"/films/clip.avi", "/out/clip.wav"};
        // The loop relies on Cancelled being the last enumerator and on the values having no gaps;
        // a reason added after it would not be tested.
        for (int reason = 0; reason <= static_cast<int>(ErrorReason::Cancelled); ++reason) {
            vexlo::PlatformError error;
            error.reason = static_cast<ErrorReason>(reason);
            error.reasonValue = 3725;
            error.message =
                "the result is too large; the whole track fits with mono, 8 bits or "
                "a rate of at most 46603 Hz";
            const vexlo::fw::BoxNotes notes = vexlo::ui::FailureNotes(&error, files);
            QVERIFY2(!HasJapanese(notes.informative) && !HasJapanese(notes.details),
                     notes.informative.c_str());
            QVERIFY(notes.details.starts_with("Technical details: "));
            // The cast is needed because the opening quote starts with a byte above 0x7F, which
            // may be negative as a plain char, and isupper is undefined for that. The quote takes
            // several bytes, hence starts_with.
            QVERIFY2(std::isupper(static_cast<unsigned char>(notes.informative[0])) ||
                         notes.informative.starts_with("“"),
                     notes.informative.c_str());
        }
        vexlo::PlatformError notAvi;
        notAvi.reason = ErrorReason::NotAnAviFile;
        // With a path known, the sentence names the file without its folder; with empty files,
        // checked next, general words take the name's place.
        QCOMPARE(vexlo::ui::FailureNotes(&notAvi, files).informative,
                 std::string("“clip.avi” is not an AVI file."));
        QCOMPARE(vexlo::ui::FailureNotes(&notAvi, {}).informative,
                 std::string("The AVI file is not an AVI file."));

        const std::vector<std::string> warnings = {
            "the file is cut off: RIFF at byte 0x0 claims 2000 bytes, the file ends at byte 0x3e8",
            "idx1 is not used: it points outside movi",
            "the stored block align 3 is wrong",
            "the audio format's cbSize is larger than its strf",
            "something the reader has no words for",
        };
        // The first warning says that the file ends at 0x3e8, or 1000, of 2000 claimed bytes. Half
        // is there, so 15 seconds written stand for about 30 in all. The last warning has no
        // wording of its own, and even so no Japanese may appear.
        const vexlo::fw::BoxNotes damage = vexlo::ui::DamageNotes(warnings, 15.0);
        QVERIFY2(!HasJapanese(damage.informative), damage.informative.c_str());
        QVERIFY2(damage.informative.starts_with("0:15 of about 0:30 written.\n"),
                 damage.informative.c_str());
    }

    void theProgressWindowsWordsAreEnglish() {
        vexlo::ui::ExtractionProgress progress;
        const vexlo::fw::ProgressWindowDesign design = vexlo::ui::ExtractionWindowDesign(progress);
        for (const std::string& text : {design.caption, design.cancelText, design.cancellingText,
                                        design.finishingText, design.description, design.barName}) {
            QVERIFY2(!text.empty() && !HasJapanese(text), text.c_str());
        }
        std::uint32_t step = 0;
        // One progress object sees the snapshots in order as steps 1 to 5. Converting comes twice,
        // as steps 3 and 4, so the words for a repeated phase are checked too. Unlike the design
        // texts above, these may be empty.
        for (const vexlo::WorkPhase phase :
             {vexlo::WorkPhase::Idle, vexlo::WorkPhase::Reading, vexlo::WorkPhase::Converting,
              vexlo::WorkPhase::Converting, vexlo::WorkPhase::Writing}) {
            vexlo::WorkMonitor::Snapshot snapshot;
            snapshot.phase = phase;
            snapshot.step = ++step;
            const std::string words = progress.Describe(snapshot).phase;
            QVERIFY2(!HasJapanese(words), words.c_str());
        }
        QCOMPARE(vexlo::ui::ExtractionTimeText(std::chrono::seconds(7), std::chrono::seconds(65)),
                 std::string("Elapsed 0:07 · Time left: about 1:05"));
    }

    void theBannerSaysItsLineInEnglish() {
        const QImage english = vexlo::fw::LoadBitmapPixmap(IDB_BANNER).toImage();
        // The picture is chosen when it is loaded, so the English one must be taken before this
        // switch.
        vexlo::fw::ShowLanguage(Language::Japanese, {});
        const QImage japanese = vexlo::fw::LoadBitmapPixmap(IDB_BANNER).toImage();
        QVERIFY(!english.isNull() && !japanese.isNull());
        QCOMPARE(english.size(), japanese.size());
        QVERIFY(english != japanese);
    }

    void theEnglishHelpFileHasEveryTopic() {
        QCOMPARE(vexlo::fw::HelpFileEnding(), std::string(".en.HLP"));
        // A file that cannot be opened reads as an empty string. The check that the English text
        // is not empty matters for that reason: an empty text would pass the search for Japanese.
        const auto read = [](const char* path) {
            QFile file(QString::fromUtf8(path));
            return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
        };
        const std::string japanese = read(VEXLO_HELP_FILE);
        const std::string english = read(VEXLO_ENGLISH_HELP_FILE);
        QVERIFY(!english.empty());
        QVERIFY(!HasJapanese(english));
        for (const DWORD context :
             {HID_BASE_RESOURCE + IDD_EXTRACT_DIALOG, HID_BASE_RESOURCE + IDD_ABOUTBOX}) {
            // Finding the topic in the Japanese file first shows that the context number itself is
            // right, so a failure after it points at the English file.
            QVERIFY(vexlo::fw::FindHelpTopic(japanese, context));
            const auto topic = vexlo::fw::FindHelpTopic(english, context);
            QVERIFY2(topic && !topic->empty(), qPrintable(QString::number(context, 16)));
        }
    }
};

VEXLO_UI_TEST_MAIN(TranslationsTest)
#include "test_translations.moc"
