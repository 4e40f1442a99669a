// The profile operations over the real registry files, and the application
// name that decides which file they use.
#include "platform/registry/app_profile.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/support/temp_config_home.h"

namespace vexlo {
namespace {

using test::ReadText;
using test::TempConfigHome;
using test::WriteText;
namespace fs = std::filesystem;

// Checks which application name a path yields, and that profile reads and writes reach the
// registry file of that name. The name tests call the path function directly, then run copies of a
// probe program under other names and look at what it prints and stores. The profile tests compare
// AppProfile with values stored raw through the Reg calls and with the text of the file itself.
// Tests that store anything build a TempConfigHome first, and a probe started while it lives
// stores into the same place.
struct NameCase {
    const char* path;
    const char* name;
};

// Slash, backslash and colon all end a directory part, whatever the platform. The rest is cut at
// its last dot, even one in first place: ".hidden" leaves an empty name, while "tool.v2.bin" loses
// only ".bin".
TEST(ApplicationName, IsTheFileNameCutAtItsLastFullStop) {
    const NameCase cases[] = {
        {"/usr/bin/Vexlo", "Vexlo"},
        {"C:\\Program Files\\Tembrix\\Vexlo.EXE", "Vexlo"},
        {"C:Vexlo.exe", "Vexlo"},
        {"/opt/a.b/tool", "tool"},  // a dot in a directory does not cut
        {"/opt/tool.v2.bin", "tool.v2"},
        {"mixed/sep\\arators:last.x", "last"},
        {"/home/u/ヴェクスロ.exe", "ヴェクスロ"},
        {"/opt/.hidden", ""},
        {"/opt/trailing/", ""},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplicationNameFromPath(c.path), c.name) << c.path;
}

// Ties the test to the file name of its own binary: building it under another name breaks both
// expectations.
TEST(ApplicationName, DefaultsToTheRunningExecutable) {
    EXPECT_EQ(AppProfile().ApplicationName(), "vexlo_registry_tests");
    EXPECT_EQ(ApplicationNameFromExecutable(), "vexlo_registry_tests");
}

std::string RunProbe(const fs::path& executable, const std::string& arguments = "") {
    // The quotes keep a path with a space, such as "Extract Tool.v2.bin", one word for the shell.
    // The arguments stay outside them, so that "AVI shipped" arrives as two.
    std::string command = "'" + executable.string() + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    int status = pclose(pipe);
    // A failed probe leaves its mark in the output, so the callers' comparison of the text also
    // catches a value that was not stored.
    if (status != 0) output += "exit status " + std::to_string(status);
    return output;
}

TEST(ApplicationName, ARenamedExecutableKeepsItsOwnFile) {
    TempConfigHome home;
    fs::path shipped = home.Root() / "Vexlo";
    fs::path renamed = home.Root() / "Extract Tool.v2.bin";
    fs::copy_file(VEXLO_PROFILE_PROBE, shipped);
    fs::copy_file(VEXLO_PROFILE_PROBE, renamed);
    // The link points at the renamed copy, so a run through it must print that copy's name and add
    // its WAVE value to the same file as the AVI value before it.
    fs::create_symlink(renamed, home.Root() / "alias");

    EXPECT_EQ(RunProbe(shipped, "AVI shipped"), "Vexlo\n");
    EXPECT_EQ(RunProbe(renamed, "AVI renamed"), "Extract Tool.v2\n");
    // A symbolic link does not rename the program.
    EXPECT_EQ(RunProbe(home.Root() / "alias", "WAVE linked"), "Extract Tool.v2\n");

    EXPECT_NE(ReadText(home.AppFile()).find("\"AVI\"=\"shipped\""), std::string::npos);
    std::string renamedText = ReadText(home.AppFile("Extract Tool.v2"));
    EXPECT_NE(renamedText.find("[HKEY_CURRENT_USER\\software\\Tembrix\\Extract Tool.v2\\Settings]"),
              std::string::npos);
    EXPECT_NE(renamedText.find("\"AVI\"=\"renamed\""), std::string::npos);
    EXPECT_NE(renamedText.find("\"WAVE\"=\"linked\""), std::string::npos);
    EXPECT_EQ(ReadText(home.AppFile()).find("renamed"), std::string::npos);
}

// Without a key the reads return the caller's default and the writes fail before even the config
// directory is made. Setting the key turns the same object to the registry, and its profile name
// loses ".INI".
TEST(AppProfile, WithoutARegistryKeyNothingIsReadOrWritten) {
    TempConfigHome home;
    AppProfile profile("Vexlo");
    EXPECT_EQ(profile.ProfileName(), "Vexlo.INI");
    EXPECT_EQ(profile.GetProfileString("Settings", "AVI", "dflt"), "dflt");
    EXPECT_EQ(profile.GetProfileInt("Settings", "CHANNELS", 7), 7u);
    EXPECT_EQ(profile.WriteProfileString("Settings", "AVI", "x"), FALSE);
    EXPECT_EQ(profile.WriteProfileInt("Settings", "CHANNELS", 1), FALSE);
    EXPECT_FALSE(fs::exists(home.Config()));

    profile.SetRegistryKey("Tembrix");
    EXPECT_EQ(profile.RegistryKey(), "Tembrix");
    EXPECT_EQ(profile.ProfileName(), "Vexlo");
    EXPECT_EQ(profile.WriteProfileString("Settings", "AVI", "x"), TRUE);
    EXPECT_EQ(profile.GetProfileString("Settings", "AVI", "dflt"), "x");
}

// Stores raw data beside the profile, as another program or a hand edit could.
void StoreRaw(LPCSTR name, DWORD type, std::vector<BYTE> data) {
    HKEY key = nullptr;
    // Opens the key if an earlier case made it, so a loop can call this repeatedly. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "software\\Tembrix\\Vexlo\\Settings", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

class StoredProfile : public ::testing::Test {
protected:
    StoredProfile() { profile_.SetRegistryKey("Tembrix"); }
    TempConfigHome home_;
    // Declared after home_, so the profile is built once the temporary home stands and is
    // destroyed before it.
    AppProfile profile_{"Vexlo"};
};

// The cases overwrite one value in turn. The dword 32768 lies in memory as 00 80 00 00, so its
// text ends at once. A value that exists but is empty gives "", not the default.
TEST_F(StoredProfile, TextReadsTakeTheBytesUpToTheFirstZeroWhateverTheType) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        std::string text;
    };
    const Case cases[] = {
        {"text", REG_SZ, {'a', 'b', 0}, "ab"},
        {"text without its zero", REG_SZ, {'a', 'b'}, "ab"},
        {"zero inside", REG_SZ, {'a', 0, 'b', 0}, "a"},
        {"no bytes", REG_SZ, {}, ""},
        {"dword 32768 starts with a zero", REG_DWORD, {0x00, 0x80, 0x00, 0x00}, ""},
        {"dword of digits", REG_DWORD, {'1', '2', 0, 0}, "12"},
        {"binary", REG_BINARY, {'h', 'i'}, "hi"},
    };
    for (const auto& c : cases) {
        StoreRaw("V", c.type, c.data);
        EXPECT_EQ(profile_.GetProfileString("Settings", "V", "default"), c.text) << c.what;
    }
    EXPECT_EQ(profile_.GetProfileString("Settings", "ABSENT", "default"), "default");
    EXPECT_EQ(profile_.GetProfileString("Settings", "ABSENT", nullptr), "");
}

// Only the size decides: four bytes of any type are read lowest byte first, so 'a','b','c',0 gives
// 0x00636261. Any other size gives the default, 77.
TEST_F(StoredProfile, IntegerReadsTakeExactlyFourBytesWhateverTheType) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        UINT value;
    };
    const Case cases[] = {
        {"dword", REG_DWORD, {9, 0, 0, 0}, 9},
        {"dword -1", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, 0xFFFFFFFFu},
        {"four bytes of text", REG_SZ, {'a', 'b', 'c', 0}, 0x00636261u},
        {"no bytes", REG_DWORD, {}, 77},
        {"one byte", REG_DWORD, {1}, 77},
        {"three bytes", REG_BINARY, {1, 2, 3}, 77},
        {"five bytes", REG_DWORD, {1, 0, 0, 0, 0}, 77},
        {"eight bytes", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 77},
        {"text of a number", REG_SZ, {'4', 0}, 77},
    };
    for (const auto& c : cases) {
        StoreRaw("N", c.type, c.data);
        EXPECT_EQ(profile_.GetProfileInt("Settings", "N", 77), c.value) << c.what;
    }
    EXPECT_EQ(profile_.GetProfileInt("Settings", "ABSENT", -3), static_cast<UINT>(-3));
}

TEST_F(StoredProfile, WritesStoreTextWithItsZeroAndIntegersAsFourBytes) {
    EXPECT_EQ(profile_.WriteProfileString("Settings", "AVI", ""), TRUE);
    EXPECT_EQ(profile_.WriteProfileString("Settings", "WAVE", "o.wav"), TRUE);
    EXPECT_EQ(profile_.WriteProfileInt("Settings", "RATE", -1), TRUE);
    EXPECT_EQ(profile_.WriteProfileInt("Settings", "BITS", 0x01020304), TRUE);
    EXPECT_EQ(profile_.WriteProfileString("Settings", "NULL", nullptr), FALSE);
    // The whole file is compared, which also fixes that values stand in the order they were first
    // written and that the refused null text left no line.
    EXPECT_EQ(ReadText(home_.AppFile()),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n"
              "\"AVI\"=\"\"\n\"WAVE\"=\"o.wav\"\n\"RATE\"=dword:ffffffff\n"
              "\"BITS\"=dword:01020304\n\n");
    EXPECT_EQ(profile_.GetProfileInt("Settings", "RATE", 0), 0xFFFFFFFFu);
    // Another section of the same application key is a section of the same file.
    EXPECT_EQ(profile_.WriteProfileInt("Other", "X", 1), TRUE);
    EXPECT_EQ(profile_.GetProfileInt("Other", "X", 0), 1u);
    EXPECT_EQ(profile_.GetProfileInt("Settings", "X", 0), 0u);
}

// A directory cannot be made below a plain file, whatever the user's rights. The home changes
// after the profile got its key, so the profile must look up the place at each operation, not when
// the key is set.
TEST_F(StoredProfile, AnUnusableConfigDirectoryGivesDefaultsAndFalse) {
    WriteText(home_.Root() / "plain-file", "");
    home_.SetConfigHome(home_.Root() / "plain-file" / "config");
    EXPECT_EQ(profile_.GetProfileString("Settings", "AVI", "d"), "d");
    EXPECT_EQ(profile_.GetProfileInt("Settings", "CHANNELS", 5), 5u);
    EXPECT_EQ(profile_.WriteProfileString("Settings", "AVI", "x"), FALSE);
    EXPECT_EQ(profile_.WriteProfileInt("Settings", "CHANNELS", 1), FALSE);
}

}  // namespace
}  // namespace vexlo
