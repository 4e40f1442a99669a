// The six dialog settings through the profile and the real settings file
// under a temporary XDG_CONFIG_HOME: defaults, encodings, the buffer-size
// text, out-of-range rows, odd paths, hand edits, several writers at once,
// instances that close at once, and damaged files.
#include "settings/settings_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/registry_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_config_home.h"

namespace vexlo {
namespace {

using test::ReadText;
using test::TempConfigHome;
using test::WriteText;
namespace fs = std::filesystem;

// Each test gets a fresh temporary config home and profile, drives LoadDialogSettings and
// SaveDialogSettings through that profile, then checks the result from two sides: the
// DialogSettings that come back and the exact text of the file on disk. Tests that need odd stored
// data put it there first, either as raw file text or through the profile's own write calls. The
// concurrency tests add child processes that write to the same file, and the parameterized and
// timing tests feed in damaged, large or oversized files.
constexpr const char* kSectionHeader = "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n";

// GoogleTest builds a new fixture for each test, so no file or profile state passes between them.
// home_ is declared before profile_, so the temporary home exists before the profile is built and
// outlives it.
class SettingsStore : public ::testing::Test {
protected:
    SettingsStore() { profile_.SetRegistryKey("Tembrix"); }

    std::string FileText() const { return ReadText(home_.AppFile()); }
    // The file with only the "Settings" section, holding `lines`.
    static std::string FileOf(const std::string& lines) {
        // Each line in `lines` must bring its own newline; the last newline added here is the
        // blank line that closes a section. FileOf("") is therefore the header followed by one
        // blank line.
        return "REGEDIT4\n\n" + std::string(kSectionHeader) + lines + "\n";
    }

    TempConfigHome home_;
    AppProfile profile_{"Vexlo"};
};

// Compares field by field with EXPECT, so a failure names the field and the remaining ones are
// still checked.
void ExpectSettings(const DialogSettings& actual, const DialogSettings& expected) {
    EXPECT_EQ(actual.aviPath, expected.aviPath);
    EXPECT_EQ(actual.wavePath, expected.wavePath);
    EXPECT_EQ(actual.waveBuffer, expected.waveBuffer);
    EXPECT_EQ(actual.channelIndex, expected.channelIndex);
    EXPECT_EQ(actual.bitsIndex, expected.bitsIndex);
    EXPECT_EQ(actual.rateIndex, expected.rateIndex);
}

// Field order is AVI path, WAVE path, buffer size, channel row, bits row, rate row. The rate is
// the one row whose default is not 0.
const DialogSettings kDefaults{"", "", 32768, 0, 0, 4};

TEST_F(SettingsStore, FirstStartLoadsDefaultsAndLeavesAnEmptySection) {
    ExpectSettings(LoadDialogSettings(profile_), kDefaults);
    // The load alone creates the file, with the section header but no values; the defaults reach
    // the disk only with the save below.
    EXPECT_EQ(FileText(), FileOf(""));

    SaveDialogSettings(profile_, LoadDialogSettings(profile_));
    // The buffer size is stored as quoted decimal text, while the three rows are dwords of eight
    // hex digits.
    EXPECT_EQ(FileText(), FileOf("\"AVI\"=\"\"\n"
                                 "\"WAVE\"=\"\"\n"
                                 "\"WAVEBUFFER\"=\"32768\"\n"
                                 "\"CHANNELS\"=dword:00000000\n"
                                 "\"BITSPERSAMPLE\"=dword:00000000\n"
                                 "\"SAMPLESPERSEC\"=dword:00000004\n"));
}

TEST_F(SettingsStore, ChosenRowsAreStoredAsIndices) {
    SaveDialogSettings(profile_, DialogSettings{"in.avi", "out.wav", 65536, 1, 1, 8});
    EXPECT_EQ(FileText(), FileOf("\"AVI\"=\"in.avi\"\n"
                                 "\"WAVE\"=\"out.wav\"\n"
                                 "\"WAVEBUFFER\"=\"65536\"\n"
                                 "\"CHANNELS\"=dword:00000001\n"
                                 "\"BITSPERSAMPLE\"=dword:00000001\n"
                                 "\"SAMPLESPERSEC\"=dword:00000008\n"));
    ExpectSettings(LoadDialogSettings(profile_),
                   DialogSettings{"in.avi", "out.wav", 65536, 1, 1, 8});
}

struct AtolCase {
    const char* text;
    std::int32_t value;
};

// Pins the conversion apart from the file. Values wrap modulo 2^32: 4294967297 is 2^32 + 1 and
// gives 1, and 2147483648 is 2^31 and gives INT32_MIN. Leading white space and a single sign are
// accepted, and reading stops at the first character that is not a digit, so "- 5" and "+-5" give
// 0.
TEST(WaveBufferText, FollowsAtolOnA32BitLong) {
    const AtolCase cases[] = {
        {"32768", 32768},
        {"  12abc", 12},
        {"-5", -5},
        {"+7", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MIN},
        {"4294967297", 1},
        {"-2147483648", INT32_MIN},
        {"\t\n\v\f\r 9", 9},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"0012", 12},
        {"99999999999999999999", 1661992959},  // the low 32 bits of the whole number
    };
    for (const auto& c : cases) EXPECT_EQ(ParseWaveBufferText(c.text), c.value) << c.text;
}

struct StoredTextCase {
    const char* stored;
    std::int32_t loaded;
    const char* savedBack;
};

// Loading keeps whatever number the text converts to, even zero or a negative one; only the save
// replaces it. So "-5" loads as -5 and is written back as "32738", while "007" loads as 7 and
// loses its zeros.
TEST_F(SettingsStore, StoredBufferTextLoadsConvertedAndSavesBackPositive) {
    const StoredTextCase cases[] = {
        {"  12abc", 12, "12"},
        {"-5", -5, "32738"},
        {"2147483648", INT32_MIN, "32738"},
        {"0", 0, "32738"},
        {"not a number", 0, "32738"},
        {"+2147483647", INT32_MAX, "2147483647"},
        {"007", 7, "7"},
    };
    for (const auto& c : cases) {
        // Goes through the profile because SaveDialogSettings takes a number and could not store
        // such text. ASSERT stops here, since the checks below mean nothing if the write failed.
        ASSERT_EQ(profile_.WriteProfileString("Settings", "WAVEBUFFER", c.stored), TRUE);
        DialogSettings loaded = LoadDialogSettings(profile_);
        EXPECT_EQ(loaded.waveBuffer, c.loaded) << c.stored;
        SaveDialogSettings(profile_, loaded);
        // The default "?" makes a missing value show up as a mismatch.
        EXPECT_EQ(profile_.GetProfileString("Settings", "WAVEBUFFER", "?"), c.savedBack)
            << c.stored;
    }
}

// Tests both sides of the limit: 1 is kept, 0 is replaced. The replacement, 32738, is a different
// number from 32768, which a missing value loads as, so the two constants cannot be merged without
// changing what is stored.
TEST_F(SettingsStore, BufferBelowOneIsSavedAs32738) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "1"},     {32768, "32768"}, {INT32_MAX, "2147483647"},
        {0, "32738"}, {-1, "32738"},    {INT32_MIN, "32738"},
    };
    for (const auto& [value, text] : cases) {
        DialogSettings settings = kDefaults;
        settings.waveBuffer = value;
        SaveDialogSettings(profile_, settings);
        // The closing quote and newline are part of the search, so "1" cannot match the beginning
        // of a longer number.
        EXPECT_NE(FileText().find("\"WAVEBUFFER\"=\"" + std::string(text) + "\"\n"),
                  std::string::npos)
            << value;
    }
}

// The value exists but has another type, so the default of 32768 does not apply. What is converted
// is the empty text, which gives 0.
TEST_F(SettingsStore, ABufferSizeStoredAsDwordReadsAsEmptyText) {
    ASSERT_EQ(profile_.WriteProfileInt("Settings", "WAVEBUFFER", 32768), TRUE);
    EXPECT_EQ(LoadDialogSettings(profile_).waveBuffer, 0);  // bytes 00 80 00 00: an empty text
}

// Neither direction clamps a row. 9 is one past the highest rate row saved elsewhere in these
// tests, and INT32_MIN checks that all 32 bits survive the trip.
TEST_F(SettingsStore, RowsOutsideTheTablesLoadAsStoredAndNoSelectionSavesMinusOne) {
    ASSERT_EQ(profile_.WriteProfileInt("Settings", "SAMPLESPERSEC", 9), TRUE);
    ASSERT_EQ(profile_.WriteProfileInt("Settings", "CHANNELS", -1), TRUE);
    ASSERT_EQ(profile_.WriteProfileInt("Settings", "BITSPERSAMPLE", INT32_MIN), TRUE);
    DialogSettings loaded = LoadDialogSettings(profile_);
    EXPECT_EQ(loaded.rateIndex, 9);
    EXPECT_EQ(loaded.channelIndex, -1);
    EXPECT_EQ(loaded.bitsIndex, INT32_MIN);

    loaded.rateIndex = -1;  // the list had no selection when the dialog closed
    SaveDialogSettings(profile_, loaded);
    std::string text = FileText();
    // Negative rows are written as their two's complement bits, so -1 becomes ffffffff.
    EXPECT_NE(text.find("\"SAMPLESPERSEC\"=dword:ffffffff\n"), std::string::npos);
    EXPECT_NE(text.find("\"CHANNELS\"=dword:ffffffff\n"), std::string::npos);
    EXPECT_NE(text.find("\"BITSPERSAMPLE\"=dword:80000000\n"), std::string::npos);
}

TEST_F(SettingsStore, PathsOfAnyLengthAndAnyBytesComeBackExactly) {
    // Starts at 12 bytes and grows by 29 at a time, so the loop ends at 10017 bytes.
    std::string longPath = "/media/clips";
    while (longPath.size() < 10000) longPath += "/a rather long directory name";
    // Most of these would break the file's own syntax if written unescaped: quotes, backslashes, a
    // semicolon, line breaks, and paths that look like a section header or a value line.
    const std::vector<std::string> paths = {
        longPath + "/clip.avi",
        "C:\\ビデオ\\ﾃｽﾄ 映像.avi",
        "/home/u/\"quoted\" \\back\\slashed\\ ;not a comment",
        "/home/u/line\nbreak.avi",
        "/home/u/tab\tand\rreturn",
        "\x83\x72\x83\x66\x83\x49.avi",  // Shift JIS bytes, not UTF-8
        "[HKEY_CURRENT_USER\\software\\x]",
        "\"AVI\"=dword:00000001",
    };
    for (const auto& path : paths) {
        DialogSettings settings = kDefaults;
        settings.aviPath = path;
        // The suffix makes the two paths differ, so a swap of the two values would be noticed.
        settings.wavePath = path + ".wav";
        SaveDialogSettings(profile_, settings);
        DialogSettings loaded = LoadDialogSettings(profile_);
        EXPECT_EQ(loaded.aviPath, path);
        EXPECT_EQ(loaded.wavePath, path + ".wav");
        // A reader may recover values from a damaged file, so matching paths alone would not prove
        // that the escaping was right.
        EXPECT_FALSE(registry::ParseRegistryFile(FileText()).damaged) << path;
    }
    EXPECT_FALSE(fs::exists(home_.Company() / "Vexlo.reg.bad"));
}

TEST_F(SettingsStore, HandEditsAreReadBack) {
    // Mixes what an editor may leave behind: CRLF line ends, comments, spaces around the equals
    // sign, other letter case in key and value names, an upper-case DWORD and a dword of one
    // digit.
    WriteText(home_.AppFile(),
              "REGEDIT4\r\n"
              "; my settings, tidied by hand\r\n"
              "[HKEY_CURRENT_USER\\Software\\Tembrix\\Vexlo\\settings]\r\n"
              "  \"avi\" = \"D:\\\\clips\\\\holiday.avi\"\r\n"
              "\"Wave\"=\"D:\\\\out.wav\"  ; where it goes\r\n"
              "\r\n"
              "\"wavebuffer\"=\"4096\"\r\n"
              "\"channels\"=dword:1\r\n"
              "\"BitsPerSample\"=DWORD:00000001\r\n"
              "\"samplespersec\"=dword:00000007\r\n");
    ExpectSettings(LoadDialogSettings(profile_),
                   DialogSettings{"D:\\clips\\holiday.avi", "D:\\out.wav", 4096, 1, 1, 7});
    // Saving keeps the user's spelling of every name.
    SaveDialogSettings(profile_, DialogSettings{"x.avi", "y.wav", 4096, 0, 0, 4});
    // The save rewrites the whole file: line ends become LF, comments and stray blank lines go,
    // and dwords get eight digits. The "settings" section keeps its lower-case spelling, but
    // "Software" comes back as "software".
    EXPECT_EQ(FileText(),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\settings]\n"
              "\"avi\"=\"x.avi\"\n\"Wave\"=\"y.wav\"\n\"wavebuffer\"=\"4096\"\n"
              "\"channels\"=dword:00000000\n\"BitsPerSample\"=dword:00000000\n"
              "\"samplespersec\"=dword:00000004\n\n");
}

TEST_F(SettingsStore, SeveralProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 20;
    // Creates the file before the fork, so the parent's reads below find a whole file from the
    // start.
    ASSERT_EQ(profile_.WriteProfileString("Settings", "SHARED", "start"), TRUE);
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child opens its own profile instead of using the copy of profile_ inherited
            // through fork, as a separate program would.
            AppProfile profile("Vexlo");
            profile.SetRegistryKey("Tembrix");
            bool ok = true;
            // Only one writer touches each OWN value, so a stale one at the end means that another
            // process overwrote the file from an old copy. SHARED is the value they all compete
            // for.
            std::string own = "OWN" + std::to_string(writer);
            for (int round = 0; round < kRounds; ++round) {
                std::string value = std::to_string(writer) + ":" + std::to_string(round);
                ok &= profile.WriteProfileString("Settings", own.c_str(), value.c_str()) == TRUE;
                ok &= profile.WriteProfileString("Settings", "SHARED", value.c_str()) == TRUE;
            }
            // _exit skips destructors and the test framework's exit work, which belong to the
            // parent; the child must not tear down the shared fixture.
            _exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    // Meanwhile every read sees one whole file.
    int tornReads = 0;
    // -1 marks a child that has not been reaped yet, so the loop below waits for each one
    // successfully only once.
    std::vector<int> exitStatus(kWriters, -1);
    for (int running = kWriters; running > 0;) {
        if (registry::ParseRegistryFile(FileText()).damaged) ++tornReads;
        for (int writer = 0; writer < kWriters; ++writer) {
            int status = 0;
            // WNOHANG returns at once while a child still runs, which keeps the parent reading the
            // file during the writes.
            if (exitStatus[writer] == -1 && waitpid(writers[writer], &status, WNOHANG) > 0) {
                // A child that did not exit normally counts as 128, which can be neither of the
                // child's own results, 0 or 1.
                exitStatus[writer] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                --running;
            }
        }
    }
    EXPECT_EQ(exitStatus, std::vector<int>(kWriters, 0));  // every write succeeded
    EXPECT_EQ(tornReads, 0);
    std::string text = FileText();
    EXPECT_FALSE(registry::ParseRegistryFile(text).damaged) << text;
    std::vector<std::string> lastValues;
    for (int writer = 0; writer < kWriters; ++writer) {
        // The value from the final round, such as "2:19" for writer 2.
        std::string last = std::to_string(writer) + ":" + std::to_string(kRounds - 1);
        std::string own = "OWN" + std::to_string(writer);
        EXPECT_EQ(profile_.GetProfileString("Settings", own.c_str(), "lost"), last);
        lastValues.push_back(last);
    }
    // The shared value is the last one written by whichever writer wrote last.
    std::string shared = profile_.GetProfileString("Settings", "SHARED", "lost");
    EXPECT_NE(std::find(lastValues.begin(), lastValues.end(), shared), lastValues.end()) << shared;
    // Only the settings file and its lock may remain, so a leftover temporary file or a ".bad"
    // copy fails the test.
    for (const auto& entry : fs::directory_iterator(home_.Company())) {
        std::string name = entry.path().filename();
        EXPECT_TRUE(name == "Vexlo.reg" || name == "vexlo.reg.lock") << name;
    }
}

// Instances of the program that close at once, each saving its six values
// (the probe: the store's own save in a process of its own). Released
// together, round after round, on a new file and on an existing one: the
// file holds the six values of one of them, never a mix.
TEST_F(SettingsStore, InstancesClosingAtOnceLeaveOneInstancesValues) {
    constexpr int kInstances = 8;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<test::Child>> instances;
        for (int i = 0; i < kInstances; ++i) {
            // Numbers never repeat across rounds: instance 5 of round 3 is 29. Values left from an
            // earlier round can thus be told from this round's.
            const std::string n = std::to_string(round * kInstances + i);
            instances.push_back(std::make_unique<test::Child>(
                std::vector<std::string>{VEXLO_SETTINGS_PROBE, n}, /*asNobody=*/false));
        }
        // Each probe blocks on its input until it is closed here. Starting them all first and
        // releasing them in a loop of its own makes their saves overlap.
        for (auto& instance : instances) instance->CloseInput();  // close, all of them
        for (auto& instance : instances) EXPECT_EQ(test::ShellStatus(instance->Wait()), 0);

        const DialogSettings loaded = LoadDialogSettings(profile_);
        const std::string name = fs::path(loaded.aviPath).stem().string();
        // An empty path gives -1, which fails the range check below.
        const int n = name.empty() ? -1 : std::atoi(name.c_str());
        EXPECT_GE(n, round * kInstances);
        EXPECT_LT(n, (round + 1) * kInstances);
        // Rebuilds all six values from the number in the AVI path. For 29 they are the two paths,
        // 1029, 1, 0 and 2, so a value from another instance shows as a mismatch in the paths or
        // the buffer size.
        ExpectSettings(loaded, DialogSettings{"/clips/" + name + ".avi", "/out/" + name + ".wav",
                                              1000 + n, n % 2, n / 2 % 2, n % 9});
    }
}

struct DamageCase {
    const char* what;
    std::string text;
    DialogSettings expected;
};

// GoogleTest calls this to describe a parameter; the name is enough, as the text can exceed 4 MB.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.what; }

class DamagedSettingsFile : public SettingsStore,
                            public ::testing::WithParamInterface<DamageCase> {};

// Checks three things in order: what the load recovers, that the save leaves the damaged text byte
// for byte in the ".bad" file, and that the new file parses whole and holds the new values.
TEST_P(DamagedSettingsFile, ReadsWhatItCanAndIsSetAsideOnSave) {
    const DamageCase& c = GetParam();
    WriteText(home_.AppFile(), c.text);
    ExpectSettings(LoadDialogSettings(profile_), c.expected);

    SaveDialogSettings(profile_, DialogSettings{"new.avi", "new.wav", 1024, 1, 0, 2});
    EXPECT_EQ(ReadText(home_.Company() / "Vexlo.reg.bad"), c.text);
    registry::RegistryDocument document = registry::ParseRegistryFile(FileText());
    EXPECT_FALSE(document.damaged);
    ExpectSettings(LoadDialogSettings(profile_),
                   DialogSettings{"new.avi", "new.wav", 1024, 1, 0, 2});
}

// The 2000 letters place the midpoint inside the WAVE text: the file has 2196 bytes, the text
// spans offsets 85 to 2084, and half is 1098.
std::string GoodFile() {
    return "REGEDIT4\n\n" + std::string(kSectionHeader) + "\"AVI\"=\"in.avi\"\n\"WAVE\"=\"" +
           std::string(2000, 'w') +
           "\"\n\"WAVEBUFFER\"=\"4096\"\n\"CHANNELS\"=dword:00000001\n"
           "\"BITSPERSAMPLE\"=dword:00000001\n\"SAMPLESPERSEC\"=dword:00000008\n\n";
}

// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// E is one.
constexpr char kBinaryJunk[] =
    "\x7f"
    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\xff\xfe";

// The junk holds zero bytes, so it is built with an explicit length that drops only the final
// terminator. With a junk line, values on both sides of it survive; in the oversized file even the
// valid CHANNELS line is ignored. The lambda turns each name into a test name, so names may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSettingsFile,
    ::testing::Values(
        // The cut falls inside the long WAVE text: AVI survives, the rest is default.
        DamageCase{"cut_in_half", GoodFile().substr(0, GoodFile().size() / 2),
                   DialogSettings{"in.avi", "", 32768, 0, 0, 4}},
        DamageCase{"binary_junk", std::string(kBinaryJunk, sizeof kBinaryJunk - 1), kDefaults},
        // Larger than a settings file may be: not read at all, moved aside whole.
        DamageCase{"larger_than_a_settings_file",
                   "REGEDIT4\n\n" + std::string(kSectionHeader) + "\"CHANNELS\"=dword:00000001\n" +
                       std::string(4 << 20, 'x') + "\n\"SAMPLESPERSEC\"=dword:00000002\n",
                   kDefaults},
        DamageCase{"junk_line_among_values",
                   "REGEDIT4\n" + std::string(kSectionHeader) +
                       "\"AVI\"=\"a.avi\"\n\x01\x02 garbage\n\"WAVEBUFFER\"=\"77\"\n",
                   DialogSettings{"a.avi", "", 77, 0, 0, 4}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SettingsStore, AnUnusableConfigDirectoryGivesDefaultsAndStoresNothing) {
    WriteText(home_.Root() / "plain-file", "");
    // A path that runs through a plain file cannot be created by any user, so this does not depend
    // on permissions.
    home_.SetConfigHome(home_.Root() / "plain-file" / "config");
    ExpectSettings(LoadDialogSettings(profile_), kDefaults);
    SaveDialogSettings(profile_, DialogSettings{"a", "b", 1, 1, 1, 1});
    // Loading again shows that the values that failed to save are not served from memory either.
    ExpectSettings(LoadDialogSettings(profile_), kDefaults);
}

TEST_F(SettingsStore, SettingsThatCannotBeSavedAreToldOfOnce) {
    WriteText(home_.Config() / "Tembrix", "a file where the folder should be");
    EXPECT_FALSE(SaveDialogSettings(profile_, DialogSettings{"a", "b", 1, 1, 1, 1}));
    ::testing::internal::CaptureStderr();
    const auto first = ReportUnsavedSettings(profile_);
    const auto second = ReportUnsavedSettings(profile_);
    // Capturing spans both reports, so the exact match below also proves that the second one
    // printed nothing. It ends before the ASSERT, which could otherwise return with stderr still
    // redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string folder = (home_.Config() / "Tembrix").string();
    // The message is dereferenced next, so an empty result must stop the test here.
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "設定を保存できませんでした。\n" + folder);
    EXPECT_FALSE(second);
    EXPECT_EQ(err, "Vexlo: the settings could not be saved in " + folder +
                       ": I/O error: " + folder + " is not a directory\n");
    // The program goes on: the load gives the defaults.
    ExpectSettings(LoadDialogSettings(profile_), kDefaults);
}

// A settings file of `valueCount` other values of `valueBytes` bytes each,
// besides the dialog's.
std::string FileWithOtherValues(int valueCount, std::size_t valueBytes) {
    std::string lines = "\"AVI\"=\"in.avi\"\n";
    for (int i = 0; i < valueCount; ++i) {
        lines += "\"OTHER" + std::to_string(i) + "\"=\"" + std::string(valueBytes, 'v') + "\"\n";
    }
    return "REGEDIT4\n\n" + std::string(kSectionHeader) + lines + "\n";
}

// Uses the steady clock, which changes to the system time cannot move.
template <typename Work>
double SecondsFor(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The dialog's load and save of a valid file just under the size limit with
// 20,000 other values: parsed in linear time and once while it is unchanged.
// The bound is far above the fraction of a second it takes, and far below the
// half minute a quadratic reading took.
TEST_F(SettingsStore, AValidFileOfTwentyThousandValuesLoadsAndSavesQuickly) {
    const std::string text = FileWithOtherValues(20000, 25);
    // Guards the premise: the text is 808,968 bytes, and growing it past the limit would test the
    // oversized path instead.
    ASSERT_LT(text.size(), std::size_t{1} << 20);
    WriteText(home_.AppFile(), text);
    DialogSettings loaded;
    const double seconds = SecondsFor([&] {
        loaded = LoadDialogSettings(profile_);
        EXPECT_TRUE(SaveDialogSettings(profile_, DialogSettings{"new.avi", "", 32768, 1, 0, 4}));
    });
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(loaded.aviPath, "in.avi");
    const std::string saved = FileText();
    EXPECT_NE(saved.find("\"AVI\"=\"new.avi\""), std::string::npos);
    EXPECT_NE(saved.find("\"OTHER19999\"="), std::string::npos);  // the others are kept
    EXPECT_FALSE(fs::exists(home_.Company() / "Vexlo.reg.bad"));
}

// Files larger than a settings file can be (a valid one of 2 MB, 51 MB of
// values) are not read: the defaults are used, and the file is moved aside
// whole as ".bad" at once.
TEST_F(SettingsStore, FilesLargerThanASettingsFileAreSetAsideQuickly) {
    for (const int valueCount : {20000, 510000}) {
        SCOPED_TRACE(valueCount);
        // Clears the previous pass's new file and ".bad" copy, so the size check below can only
        // see this pass's file.
        fs::remove_all(home_.Company());
        const std::string text = FileWithOtherValues(valueCount, 85);
        WriteText(home_.AppFile(), text);
        DialogSettings loaded;
        const double seconds = SecondsFor([&] {
            loaded = LoadDialogSettings(profile_);
            SaveDialogSettings(profile_, DialogSettings{"new.avi", "", 32768, 1, 0, 4});
        });
        EXPECT_LT(seconds, 3.0);
        ExpectSettings(loaded, kDefaults);
        EXPECT_EQ(fs::file_size(home_.Company() / "Vexlo.reg.bad"), text.size());
        ExpectSettings(LoadDialogSettings(profile_), DialogSettings{"new.avi", "", 32768, 1, 0, 4});
    }
}

}  // namespace
}  // namespace vexlo
