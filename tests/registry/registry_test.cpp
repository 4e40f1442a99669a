// The registry calls on the real files under a temporary XDG_CONFIG_HOME:
// where keys land, their names ignoring case, typed values with exact bytes,
// the two ways a query fails, rights and handles, damaged files set aside,
// batches of changes.
#include "platform/registry/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_config_home.h"

namespace {

using vexlo::test::ReadText;
using vexlo::test::TempConfigHome;
using vexlo::test::WriteText;
namespace fs = std::filesystem;

// Covers querying, setting and making subkeys, so a refusal in a test that uses it has another
// cause than the handle's rights.
constexpr REGSAM kAccess = KEY_READ | KEY_WRITE;

// Closes what it holds; a test that fails midway leaks no handle.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        // EXPECT records a failed close without throwing out of the destructor. The null check
        // skips a Key whose open failed.
        if (key_ != nullptr) { EXPECT_EQ(RegCloseKey(key_), ERROR_SUCCESS); }
    }
    // Give this to at most one call that succeeds: a second handle would overwrite the first,
    // which would then stay open. Calls expected to fail can share one Key.
    HKEY* Out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Opens the key if it exists and makes it otherwise; the disposition tells which. A caller that
// doesn't care passes nothing, and a local takes the answer.
LSTATUS Create(HKEY parent, LPCSTR path, Key& key, DWORD* disposition = nullptr,
               REGSAM access = kAccess) {
    DWORD ignored = 0;
    return RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           key.Out(), disposition != nullptr ? disposition : &ignored);
}

// The byte count is the vector's size, with no ending zero added, so a test spells out each byte
// it stores: {'1', 0} is the text "1" in two bytes.
LSTATUS Set(HKEY key, LPCSTR name, DWORD type, const std::vector<BYTE>& data) {
    return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Type and bytes of a value, read with one exact-size buffer.
struct Read {
    LSTATUS status;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Asks for the size with a null buffer, then reads into a buffer of just that size. If the first
// call fails, its status comes back with no data. The last resize trims the data to the count that
// the second call reports.
Read Query(HKEY key, LPCSTR name) {
    Read read{};
    DWORD byteCount = 0;
    read.status = RegQueryValueExA(key, name, nullptr, &read.type, nullptr, &byteCount);
    if (read.status != ERROR_SUCCESS) return read;
    read.data.resize(byteCount);
    read.status = RegQueryValueExA(key, name, nullptr, &read.type, read.data.data(), &byteCount);
    read.data.resize(byteCount);
    return read;
}

constexpr const char* kSettingsPath = "software\\Tembrix\\Vexlo\\Settings";
// The whole file when the settings key holds no values: header, blank line, section line, blank
// line. Tests compare it byte for byte, so a change in the written layout shows up here.
constexpr const char* kEmptySettingsFile =
    "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n\n";

TEST(Registry, CreatingTheKeyPathMakesTheDirectoriesAndTheFile) {
    TempConfigHome home;
    Key software;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, kAccess, software.Out()),
              ERROR_SUCCESS);  // "software" is there before its directory is
    // Opening the top key must touch nothing on disk; the directories appear with the first key
    // created below it.
    EXPECT_FALSE(fs::exists(home.Config()));

    Key company, application, settings;
    DWORD disposition = 0;
    ASSERT_EQ(Create(software.get(), "Tembrix", company, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    struct stat status {};
    ASSERT_EQ(stat(home.Config().c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: full rights for
    // the owner, none for anyone else.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(home.Company()));

    ASSERT_EQ(Create(company.get(), "Vexlo", application, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The application key is represented by the file itself, so creating it writes the header and
    // no section line.
    EXPECT_EQ(ReadText(home.AppFile()), "REGEDIT4\n\n");

    ASSERT_EQ(Create(application.get(), "Settings", settings, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(ReadText(home.AppFile()), kEmptySettingsFile);

    Key again;
    // One call with the full path must reach the key that three relative calls made, and report it
    // as opened, not created.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST(Registry, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    TempConfigHome home;
    Key first;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, first), ERROR_SUCCESS);
    ASSERT_EQ(Set(first.get(), "WaveBuffer", REG_SZ, {'1', 0}), ERROR_SUCCESS);

    Key second;
    DWORD disposition = 0;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "SOFTWARE\\tembrix\\VEXLO\\settings", second, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // Written through the second handle under another spelling and read through the first under a
    // third. All three must meet in one value, so '2' replaces '1'.
    ASSERT_EQ(Set(second.get(), "WAVEBUFFER", REG_SZ, {'2', 0}), ERROR_SUCCESS);
    Read read = Query(first.get(), "wavebuffer");
    EXPECT_EQ(read.status, ERROR_SUCCESS);
    EXPECT_EQ(read.data, (std::vector<BYTE>{'2', 0}));

    // A single line under the first spelling shows that the second write replaced the value
    // instead of adding WAVEBUFFER beside it.
    EXPECT_EQ(ReadText(home.AppFile()),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n"
              "\"WaveBuffer\"=\"2\"\n\n");
    EXPECT_EQ(fs::directory_iterator(home.Config())->path().filename(), "Tembrix");
}

TEST(Registry, HandRenamedDirectoryAndFileAreFoundInAnyCase) {
    TempConfigHome home;
    // Differs from what the registry writes in the case of its names and in having no blank lines,
    // as a file edited by hand may.
    WriteText(home.Config() / "TEMBRIX" / "vexlo.REG",
              "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\TEMBRIX\\vexlo\\SETTINGS]\n\"avi\"=\"x\"\n");
    Key settings;
    DWORD disposition = 0;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, settings, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(Query(settings.get(), "AVI").data, (std::vector<BYTE>{'x', 0}));
    ASSERT_EQ(Set(settings.get(), "AVI", REG_SZ, {'y', 0}), ERROR_SUCCESS);
    // The rewrite restores the blank lines and spells "software" in lower case, but the names
    // below it and the value name "avi" keep the spelling found on disk.
    EXPECT_EQ(ReadText(home.Config() / "TEMBRIX" / "vexlo.REG"),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\TEMBRIX\\vexlo\\SETTINGS]\n"
              "\"avi\"=\"y\"\n\n");
    // A second file under the usual spelling would split the settings between two places.
    EXPECT_FALSE(fs::exists(home.AppFile()));
}

TEST(Registry, ValuesKeepTheirTypeAndExactBytes) {
    TempConfigHome home;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<BYTE> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<BYTE>(i);
    // NOZERO and SHORT don't have the usual form of their type: text without an ending zero, and a
    // DWORD of two bytes instead of four. They must come back unchanged, neither padded nor cut.
    // ALLBYTES holds each byte value from 0 to 255 once, and the case with the empty name sets the
    // key's unnamed value.
    const std::vector<Case> cases = {
        {"TEXT", REG_SZ, {'a', 'b', 0}},
        {"NOZERO", REG_SZ, {'a', 'b'}},
        {"EMPTY", REG_SZ, {}},
        {"DWORD", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {"SHORT", REG_DWORD, {1, 2}},
        {"ALLBYTES", REG_BINARY, all},
        {"MULTI", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
        {"", REG_SZ, {'d', 0}},
    };
    for (const auto& c : cases) ASSERT_EQ(Set(key.get(), c.name, c.type, c.data), ERROR_SUCCESS);
    // Read back through a fresh key, so that only the file carries them.
    Key reopened;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, KEY_READ, reopened.Out()),
              ERROR_SUCCESS);
    for (const auto& c : cases) {
        Read read = Query(reopened.get(), c.name);
        EXPECT_EQ(read.status, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(read.type, c.type) << c.name;
        EXPECT_EQ(read.data, c.data) << c.name;
    }
    // A null name must reach the same value that was stored under the empty name.
    EXPECT_EQ(Query(reopened.get(), nullptr).data, (std::vector<BYTE>{'d', 0}));  // unnamed
}

TEST(Registry, QueryTellsAbsentValueFromSmallBuffer) {
    TempConfigHome home;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    ASSERT_EQ(Set(key.get(), "AVI", REG_SZ, {'a', 'b', 'c', 0}), ERROR_SUCCESS);

    DWORD type = 99;
    DWORD byteCount = 123;
    EXPECT_EQ(RegQueryValueExA(key.get(), "WAVE", nullptr, &type, nullptr, &byteCount),
              ERROR_FILE_NOT_FOUND);

    byteCount = 0;
    // With a null buffer the call is a size query: it succeeds and gives the 4 bytes of "abc" with
    // its ending zero, although the count passed in was 0.
    EXPECT_EQ(RegQueryValueExA(key.get(), "AVI", nullptr, &type, nullptr, &byteCount),
              ERROR_SUCCESS);
    EXPECT_EQ(byteCount, 4u);
    EXPECT_EQ(type, REG_SZ);

    // One byte short of the 4 needed. The fill of 7 would show a partial copy, and resetting the
    // type to 99 proves that the failing call itself reports REG_SZ.
    BYTE small[3] = {7, 7, 7};
    byteCount = sizeof small;
    type = 99;
    EXPECT_EQ(RegQueryValueExA(key.get(), "AVI", nullptr, &type, small, &byteCount),
              ERROR_MORE_DATA);
    EXPECT_EQ(byteCount, 4u);  // the size it needs
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(small[0], 7);  // untouched

    // The count goes in as the capacity, 8, and comes out as the size of the value, 4.
    BYTE large[8] = {};
    byteCount = sizeof large;
    EXPECT_EQ(RegQueryValueExA(key.get(), "AVI", nullptr, nullptr, large, &byteCount),
              ERROR_SUCCESS);
    EXPECT_EQ(byteCount, 4u);
    EXPECT_STREQ(reinterpret_cast<char*>(large), "abc");

    // With neither buffer nor count the call just tells whether the value exists.
    EXPECT_EQ(RegQueryValueExA(key.get(), "AVI", nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // A buffer without a count is refused, because the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueExA(key.get(), "AVI", nullptr, nullptr, large, nullptr),
              ERROR_INVALID_PARAMETER);
    // The reserved argument must be null; even a pointer to a zero is refused.
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "AVI", &reserved, nullptr, nullptr, &byteCount),
              ERROR_INVALID_PARAMETER);
}

TEST(Registry, MissingKeysAreNotFoundAndOnlySoftwareIsBelowTheRoot) {
    TempConfigHome home;
    Key key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, kAccess, key.Out()),
              ERROR_FILE_NOT_FOUND);
    // A failed open leaves the handle null, so the same Key can be used for the next attempt and
    // its destructor has nothing to close.
    EXPECT_EQ(key.get(), nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Environment", 0, kAccess, key.Out()),
              ERROR_FILE_NOT_FOUND);
    // Opening an absent key beside "software" says it isn't found, while trying to create one
    // there is denied.
    EXPECT_EQ(Create(HKEY_CURRENT_USER, "Environment", key), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(home.Config()));  // failed opens leave nothing behind

    Key made;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "software\\Tembrix\\Vexlo", made), ERROR_SUCCESS);
    // The application key exists here as a file without sections, so the missing "Settings"
    // section is what makes this open fail. In the next call the file for "Other" is missing.
    EXPECT_EQ(RegOpenKeyExA(made.get(), "Settings", 0, kAccess, key.Out()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\Tembrix\\Other", 0, kAccess, key.Out()),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, BadArgumentsAndHandlesAreRefused) {
    TempConfigHome home;
    Key key;
    EXPECT_EQ(Create(HKEY_CURRENT_USER, "\\software", key), ERROR_BAD_PATHNAME);
    // Key names become directory and file names and section lines in the file. A slash or a dot
    // name would lead to another path, and a line break would split the section line.
    for (const char* path : {"software\\a/b", "software\\..", "software\\T\\.", "software\\a\nb"}) {
        EXPECT_EQ(Create(HKEY_CURRENT_USER, path, key), ERROR_INVALID_PARAMETER) << path;
    }
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software", 0, nullptr, 1 /* volatile */, kAccess,
                              nullptr, key.Out(), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 8, kAccess, key.Out()),
              ERROR_INVALID_PARAMETER);

    // A bare handle, because the test closes it by hand and then uses it again; a Key would close
    // it once more and fail in its destructor.
    HKEY settings = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              kAccess, nullptr, &settings, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(settings, "A", 1, REG_SZ, nullptr, 0), ERROR_INVALID_PARAMETER);
    // A null pointer is accepted as data only with a size of 0; here the size claims one byte that
    // isn't there.
    EXPECT_EQ(RegSetValueExA(settings, "A", 0, REG_SZ, nullptr, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(settings, "A\nB", 0, REG_SZ, nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(settings), ERROR_SUCCESS);
    // A closed handle must be recognised as such by the close, set and query calls, each of which
    // returns an error.
    EXPECT_EQ(RegCloseKey(settings), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(settings, "A", 0, REG_SZ, nullptr, 0), ERROR_INVALID_HANDLE);
    DWORD byteCount = 0;
    EXPECT_EQ(RegQueryValueExA(settings, "A", nullptr, nullptr, nullptr, &byteCount),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST(Registry, AccessRightsAreKept) {
    TempConfigHome home;
    Key made;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, made), ERROR_SUCCESS);
    Key readOnly;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, KEY_READ, readOnly.Out()),
              ERROR_SUCCESS);
    // The data {0} is a single byte, the ending zero of an empty string. It is valid data, so the
    // refusal comes from the missing right.
    EXPECT_EQ(Set(readOnly.get(), "A", REG_SZ, {0}), ERROR_ACCESS_DENIED);
    Key child;
    EXPECT_EQ(Create(readOnly.get(), "Child", child), ERROR_ACCESS_DENIED);
    Key writeOnly;
    // KEY_SET_VALUE alone lets a handle write a value that it can't read back, so the two rights
    // are checked separately.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, KEY_SET_VALUE, writeOnly.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(Set(writeOnly.get(), "A", REG_SZ, {0}), ERROR_SUCCESS);
    EXPECT_EQ(Query(writeOnly.get(), "A").status, ERROR_ACCESS_DENIED);
    // The upper keys hold no values.
    Key company;
    // Opened with full rights, so the denied write below comes from the key's level and not from
    // its handle. A query there finds no value instead of being denied.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\Tembrix", 0, kAccess, company.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(Set(company.get(), "A", REG_SZ, {0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Query(company.get(), "A").status, ERROR_FILE_NOT_FOUND);
}

TEST(Registry, ValuesOnTheApplicationKeyAndDeeperKeysShareTheFile) {
    TempConfigHome home;
    Key application, deep;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "software\\Tembrix\\Vexlo", application), ERROR_SUCCESS);
    ASSERT_EQ(Set(application.get(), "Top", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // One call makes the two keys on the way as well, and each of them gets a section of its own
    // even though it holds no values.
    ASSERT_EQ(Create(application.get(), "Settings\\Recent\\Files", deep), ERROR_SUCCESS);
    ASSERT_EQ(Set(deep.get(), "1", REG_SZ, {'x', 0}), ERROR_SUCCESS);
    // The application key gets a section line once it holds a value. The bytes {1, 0, 0, 0} are
    // little-endian and are written as dword:00000001.
    EXPECT_EQ(ReadText(home.AppFile()),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo]\n\"Top\"=dword:00000001\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings\\Recent]\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings\\Recent\\Files]\n"
              "\"1\"=\"x\"\n\n");
}

TEST(Registry, AKeyWhoseSectionWasRemovedIsDeleted) {
    TempConfigHome home;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    // Takes the section away behind an open handle. The handle must notice on its next use, so it
    // can't rely on what it saw when it was opened.
    WriteText(home.AppFile(), "REGEDIT4\n");
    EXPECT_EQ(Query(key.get(), "A").status, ERROR_KEY_DELETED);
    EXPECT_EQ(Set(key.get(), "A", REG_SZ, {0}), ERROR_KEY_DELETED);
    fs::remove(home.AppFile());
    EXPECT_EQ(Query(key.get(), "A").status, ERROR_KEY_DELETED);
    // A write through the old handle must not bring the key back, even when the whole file is
    // gone.
    EXPECT_EQ(Set(key.get(), "A", REG_SZ, {0}), ERROR_KEY_DELETED);
}

TEST(Registry, ConfigDirectoryFollowsTheXdgRules) {
    TempConfigHome home;
    const char* oldHome = std::getenv("HOME");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid after the
    // variable changes.
    std::string savedHome = oldHome ? oldHome : "";
    fs::path userHome = home.Root() / "home";
    setenv("HOME", userHome.c_str(), 1);
    // An empty, a relative and an unset XDG_CONFIG_HOME must each lead to .config under HOME. The
    // unset case comes last, so the check after the loop also depends on HOME.
    for (const char* configHome :
         std::initializer_list<const char*>{"", "relative/config", nullptr}) {
        if (configHome != nullptr) {
            setenv("XDG_CONFIG_HOME", configHome, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        fs::create_directory(userHome);
        Key key;
        EXPECT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
        EXPECT_EQ(ReadText(userHome / ".config" / "Tembrix" / "Vexlo.reg"), kEmptySettingsFile);
        // Each round starts without a .config directory, and after the last one the home itself is
        // missing, which the final check needs.
        fs::remove_all(userHome);
    }
    // A home that is gone is not made again: the key cannot be created.
    Key key;
    EXPECT_NE(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(userHome));
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

TEST(Registry, DamagedFileIsSetAsideOnTheNextChangeWithoutOverwritingEarlierCopies) {
    TempConfigHome home;
    // The section and "A" are whole, while "B" lacks its closing quote and line end, as if writing
    // had stopped halfway.
    const std::string damaged = std::string(kEmptySettingsFile) + "\"A\"=\"kept\"\n\"B\"=\"cut";
    WriteText(home.AppFile(), damaged);
    // Takes the first name for a damaged copy, so the next one has to go to ".bad.1".
    WriteText(home.Company() / "Vexlo.reg.bad", "an older copy");
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(home.AppFile()), damaged);  // reading changes nothing
    EXPECT_EQ(Query(key.get(), "A").data, (std::vector<BYTE>{'k', 'e', 'p', 't', 0}));
    EXPECT_EQ(Query(key.get(), "B").status, ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(Set(key.get(), "C", REG_SZ, {'n', 0}), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(home.Company() / "Vexlo.reg.bad"), "an older copy");
    EXPECT_EQ(ReadText(home.Company() / "Vexlo.reg.bad.1"), damaged);
    // The new file keeps what could be read and adds "C". The cut "B" is dropped here but survives
    // in the copy set aside.
    EXPECT_EQ(ReadText(home.AppFile()),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n"
              "\"A\"=\"kept\"\n\"C\"=\"n\"\n\n");
    ASSERT_EQ(Set(key.get(), "C", REG_SZ, {'m', 0}), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(home.Company() / "Vexlo.reg.bad.2"));  // the file is clean now
}

TEST(Registry, UnparseableFileWithoutSettingsGetsTheSectionAndIsSetAside) {
    TempConfigHome home;
    // The explicit length keeps the zero byte at the front; built from a plain literal, the string
    // would end there and be empty.
    const std::string junk("\0\x01\x02 binary \xff\xfe junk\n", 20);
    WriteText(home.AppFile(), junk);
    Key key;
    // The section is missing, so creating the key is already a change, and the damaged file is set
    // aside at once without waiting for a value to be set.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(home.Company() / "Vexlo.reg.bad"), junk);
    EXPECT_EQ(ReadText(home.AppFile()), kEmptySettingsFile);
}

TEST(Registry, WritesReplaceTheFileWholeAndLeaveNoTemporaryFiles) {
    TempConfigHome home;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    // A mode chosen by the user must carry over to the new file that takes the old one's place.
    fs::permissions(home.AppFile(), fs::perms(0640));
    // A file renamed over the old one brings its own inode number, while a rewrite in place would
    // keep the number.
    auto inode = [&] {
        struct stat status {};
        stat(home.AppFile().c_str(), &status);
        return status.st_ino;
    };
    auto before = inode();
    ASSERT_EQ(Set(key.get(), "A", REG_SZ, {'x', 0}), ERROR_SUCCESS);
    EXPECT_NE(inode(), before);  // renamed over, never rewritten in place
    EXPECT_EQ(fs::status(home.AppFile()).permissions(), fs::perms(0640));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.Company())) {
        names.push_back(entry.path().filename());
    }
    // Directory order is unspecified, so the names are sorted; the capital V comes before the
    // small one. The lock file stays, and any further name would be a leftover.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Vexlo.reg", "vexlo.reg.lock"}));
}

TEST(Registry, ASymbolicLinkToTheFileStaysALink) {
    TempConfigHome home;
    // The target lies outside the configuration directory. Renaming a new file over the link's own
    // path would replace the link and leave this target with its old content.
    fs::path target = home.Root() / "dotfiles" / "vexlo.reg";
    WriteText(target, kEmptySettingsFile);
    fs::create_directories(home.Company());
    fs::create_symlink(target, home.AppFile());
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    ASSERT_EQ(Set(key.get(), "A", REG_SZ, {'x', 0}), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(home.AppFile()));
    EXPECT_NE(ReadText(target).find("\"A\"=\"x\""), std::string::npos);
}

TEST(Registry, AnUnusableConfigDirectoryFailsWithoutHarm) {
    TempConfigHome home;
    // A path below a plain file can't be created by any user, root included, so this needs no
    // permission tricks.
    WriteText(home.Root() / "plain-file", "not a directory");
    home.SetConfigHome(home.Root() / "plain-file" / "config");
    Key software;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, kAccess, software.Out()),
              ERROR_SUCCESS);
    Key key;
    EXPECT_NE(Create(software.get(), "Tembrix", key), ERROR_SUCCESS);
    EXPECT_EQ(key.get(), nullptr);
    EXPECT_EQ(RegOpenKeyExA(software.get(), "Tembrix", 0, kAccess, key.Out()),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, AChangeThatWouldOutgrowASettingsFileIsRefused) {
    TempConfigHome home;
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, key), ERROR_SUCCESS);
    ASSERT_EQ(Set(key.get(), "A", REG_SZ, {'x', 0}), ERROR_SUCCESS);
    const std::string before = ReadText(home.AppFile());
    // 1048576 letters and an ending zero, more than a settings file may grow to. The change must
    // be refused as a whole, leaving the file and the earlier value as they were.
    std::vector<BYTE> huge(std::size_t{1} << 20, 'h');
    huge.push_back(0);
    EXPECT_EQ(Set(key.get(), "B", REG_SZ, huge), ERROR_CANTWRITE);
    EXPECT_EQ(ReadText(home.AppFile()), before);
    EXPECT_EQ(Query(key.get(), "A").data, (std::vector<BYTE>{'x', 0}));
}

// Run as the unprivileged user "nobody" through the profile probe when the
// tests run as root, since permissions do not bind root.
TEST(Registry, AReadOnlyCompanyDirectoryStillReadsAndAWritableFileInItIsWritten) {
    TempConfigHome home;
    fs::create_directories(home.Config());
    // The temporary directory is open to its owner alone, so the other user couldn't pass through
    // it to reach the configuration directory.
    fs::permissions(home.Root(), fs::perms(0755));
    if (vexlo::test::RunningAsRoot()) {
        ASSERT_EQ(chown(home.Config().c_str(), vexlo::test::kNobody, vexlo::test::kNobody), 0);
    }
    // Runs the probe in a process of its own and returns its exit status and the value it prints.
    // A name and a text store a value; a name alone reads it. The first line has to be read and
    // dropped to get to the value.
    auto probe = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VEXLO_PROFILE_PROBE);
        vexlo::test::Child child(arguments, /*asNobody=*/true);
        child.ReadLine();  // the application name
        std::string value = child.ReadLine();
        return std::pair(vexlo::test::ShellStatus(child.Wait()), value);
    };
    ASSERT_EQ(probe({"A", "x"}).first, 0);
    const fs::path file = home.Company() / "vexlo_profile_probe.reg";
    ASSERT_TRUE(fs::exists(file));
    // Without its lock file, as a file copied in by hand would be.
    fs::remove(home.Company() / "vexlo_profile_probe.reg.lock");
    // The directory can be listed and entered but takes no new entries, so neither a lock file nor
    // a temporary file can be made in it.
    fs::permissions(home.Company(), fs::perms(0500));

    EXPECT_EQ(probe({"A"}).second, "x");
    // The folder takes no new file, but the file itself may be written: it is,
    // in place, as a plain write would.
    EXPECT_EQ(probe({"A", "y"}).first, 0);
    EXPECT_EQ(probe({"A"}).second, "y");
    // Now the file can't be written in place and can't be replaced either. The probe must exit
    // with 1, and the old value must stay readable.
    fs::permissions(file, fs::perms(0400));
    EXPECT_EQ(probe({"A", "z"}).first, 1);
    EXPECT_EQ(probe({"A"}).second, "y");
    // Just the settings file is left: none of the runs since the lock file was removed has added
    // anything.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.Company()), fs::directory_iterator()), 1);
}

// A batch's changes are read back on its thread at once, reach the file
// only at Commit, all together, and not at all without it; a batch inside
// another is part of it.
TEST(Registry, ABatchOfChangesIsStoredAtItsCommitAsOne) {
    TempConfigHome home;
    Key settings;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, kSettingsPath, settings), ERROR_SUCCESS);
    const std::string before = ReadText(home.AppFile());
    {
        vexlo::registry::ChangeBatch batch;
        EXPECT_EQ(Set(settings.get(), "A", REG_SZ, {'1', 0}), ERROR_SUCCESS);
        {
            vexlo::registry::ChangeBatch inner;
            EXPECT_EQ(Set(settings.get(), "B", REG_SZ, {'2', 0}), ERROR_SUCCESS);
            // Committing the inner batch succeeds but stores nothing yet; the file is still
            // unchanged when it is compared below.
            EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
        }
        Key sub;  // a key made in the batch exists in it
        EXPECT_EQ(Create(settings.get(), "Sub", sub), ERROR_SUCCESS);
        EXPECT_EQ(Set(sub.get(), "C", REG_SZ, {'3', 0}), ERROR_SUCCESS);
        EXPECT_EQ(Query(sub.get(), "C").data, (std::vector<BYTE>{'3', 0}));
        EXPECT_EQ(ReadText(home.AppFile()), before);
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(ReadText(home.AppFile()),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n"
              "\"A\"=\"1\"\n\"B\"=\"2\"\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings\\Sub]\n\"C\"=\"3\"\n\n");

    const std::string committed = ReadText(home.AppFile());
    {
        // Destroyed without a Commit, so its change must vanish from the file and also from what
        // this thread reads afterwards: "A" is '1' again.
        vexlo::registry::ChangeBatch abandoned;
        EXPECT_EQ(Set(settings.get(), "A", REG_SZ, {'x', 0}), ERROR_SUCCESS);
    }
    EXPECT_EQ(ReadText(home.AppFile()), committed);
    EXPECT_EQ(Query(settings.get(), "A").data, (std::vector<BYTE>{'1', 0}));
}

}  // namespace
