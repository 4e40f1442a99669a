// How the desktop starts the program: "Open with" through the launcher of the
// desktop entry, and the program itself with arguments it must ignore. The
// real executables, started as processes; the real settings file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "settings/settings_store.h"
#include "tests/ui/dialog_test_support.h"

using namespace vexlo::test;

namespace {

// The launcher copied into a folder of its own, beside a stand-in program
// that records how it was started and ends at once.
class LauncherBeside {
public:
    LauncherBeside() {
        launcher_ = folder_.filePath(QStringLiteral("vexlo-open"));
        QFile::copy(QStringLiteral(VEXLO_LAUNCHER), launcher_);
        QFile::setPermissions(launcher_, QFile::permissions(QStringLiteral(VEXLO_LAUNCHER)));
        QFile program(folder_.filePath(QStringLiteral("Vexlo")));
        if (program.open(QIODevice::WriteOnly)) {
            program.write(
                "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/started\"\n");
            program.close();
            program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
        }
    }
    // Runs the launcher in `workingDirectory`; its exit code.
    int Run(const QStringList& arguments, const QString& workingDirectory) const {
        QProcess process;
        process.setWorkingDirectory(workingDirectory);
        process.start(launcher_, arguments);
        if (!process.waitForFinished(10000)) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // The stand-in's record: its argument count, then its arguments.
    [[nodiscard]] QStringList Started() const {
        QFile record(folder_.filePath(QStringLiteral("started")));
        if (!record.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir folder_;
    QString launcher_;
};

// The settings as the program (and its launcher) keep them.
vexlo::AppProfile& ProgramProfile() {
    static vexlo::AppProfile profile = [] {
        vexlo::AppProfile made("Vexlo");
        made.SetRegistryKey("Tembrix");
        return made;
    }();
    return profile;
}

}  // namespace

class DesktopStartTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScopedConfigHome> config_;

private slots:
    void init() { config_ = std::make_unique<ScopedConfigHome>(); }
    void cleanup() { config_.reset(); }

    void theLauncherStoresTheFileAndStartsTheProgramWithoutArguments() {
        vexlo::SaveDialogSettings(ProgramProfile(), {"/old.avi", "/kept.wav", 4096, 1, 1, 7});
        QTemporaryDir videos;
        QVERIFY(QDir(videos.path()).mkpath(QStringLiteral("お気に入り")));
        LauncherBeside launcher;
        QCOMPARE(launcher.Run({QStringLiteral("お気に入り/../映画 1.avi")}, videos.path()), 0);
        QCOMPARE(launcher.Started(), QStringList{QStringLiteral("0")});
        const vexlo::DialogSettings stored = vexlo::LoadDialogSettings(ProgramProfile());
        QCOMPARE(QString::fromStdString(stored.aviPath),
                 QDir(videos.path()).filePath(QStringLiteral("映画 1.avi")));
        QCOMPARE(stored.wavePath, std::string("/kept.wav"));
        QCOMPARE(stored.waveBuffer, 4096);
        QCOMPARE(stored.channelIndex, 1);
        QCOMPARE(stored.bitsIndex, 1);
        QCOMPARE(stored.rateIndex, 7);
    }

    void theLauncherProposesAWaveFileBesideTheFileUnlessOneWasChosen_data() {
        QTest::addColumn<QString>("oldAvi");
        QTest::addColumn<QString>("oldWave");
        QTest::addColumn<QString>("wave");  // "%1": beside the opened file
        QTest::addColumn<QString>("film");  // the file opened, in a fresh folder
        QTest::newRow("no WAVE yet") << "/old.avi"
                                     << ""
                                     << "%1"
                                     << "映画 2.AVI";
        QTest::newRow("the one proposed for the last file") << "/films/old.avi"
                                                            << "/films/old.wav"
                                                            << "%1"
                                                            << "映画 2.AVI";
        QTest::newRow("one chosen by hand") << "/films/old.avi"
                                            << "/sounds/chosen.wav"
                                            << "/sounds/chosen.wav"
                                            << "映画 2.AVI";
        // "%o": a folder with a file written there, most likely for the last
        // film; the new one's name is proposed in that folder.
        QTest::newRow("one chosen by hand and written") << "/films/old.avi"
                                                        << "%o/chosen.wav"
                                                        << "%o/映画 2.wav"
                                                        << "映画 2.AVI";
        QTest::newRow("a Matroska film") << "/films/old.avi"
                                         << "/films/old.wav"
                                         << "%1"
                                         << "映画 2.mkv";
        QTest::newRow("an MP4 film") << "/old.avi"
                                     << ""
                                     << "%1"
                                     << "映画 2.mp4";
    }
    void theLauncherProposesAWaveFileBesideTheFileUnlessOneWasChosen() {
        QFETCH(QString, oldAvi);
        QFETCH(QString, oldWave);
        QFETCH(QString, wave);
        QFETCH(QString, film);
        QTemporaryDir sounds;
        QFile written(sounds.filePath(QStringLiteral("chosen.wav")));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.close();
        oldWave.replace("%o", sounds.path());
        wave.replace("%o", sounds.path());
        vexlo::SaveDialogSettings(ProgramProfile(),
                                  {oldAvi.toStdString(), oldWave.toStdString(), 4096, 1, 1, 7});
        QTemporaryDir videos;
        LauncherBeside launcher;
        QCOMPARE(launcher.Run({film}, videos.path()), 0);
        const vexlo::DialogSettings stored = vexlo::LoadDialogSettings(ProgramProfile());
        QCOMPARE(QString::fromStdString(stored.wavePath),
                 QString(wave).replace("%1", QDir(videos.path()).filePath("映画 2.wav")));
    }

    void withoutAFileTheLauncherOnlyStartsTheProgram() {
        vexlo::SaveDialogSettings(ProgramProfile(), {"/old.avi", "/kept.wav", 4096, 1, 1, 7});
        LauncherBeside launcher;
        QCOMPARE(launcher.Run({}, QDir::tempPath()), 0);
        QCOMPARE(launcher.Started(), QStringList{QStringLiteral("0")});
        QCOMPARE(vexlo::LoadDialogSettings(ProgramProfile()).aviPath, std::string("/old.avi"));
    }

    void qtOptionsOnTheCommandLineChangeNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("-platform x") << QStringList{"-platform", "x"};
        QTest::newRow("-style, -reverse, a file")
            << QStringList{"-style", "nothing", "-reverse", "/a.avi"};
    }
    void qtOptionsOnTheCommandLineChangeNothing() {
        QFETCH(QStringList, arguments);
        // The program opens its dialog (on the offscreen platform of the
        // environment) and keeps running until it is ended.
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VEXLO_PROGRAM), arguments);
        QVERIFY(program.waitForStarted(5000));
        QVERIFY2(!program.waitForFinished(1500), program.readAll().constData());
        program.terminate();
        program.waitForFinished(5000);
    }
};

VEXLO_UI_TEST_MAIN(DesktopStartTest)
#include "test_desktop_start.moc"
