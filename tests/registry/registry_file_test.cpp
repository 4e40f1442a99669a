// The REGEDIT4 text of an application key: how each value is written, that
// every value reads back with its exact type and bytes, what hand edits are
// understood, and what a damaged text leaves.
#include "platform/registry/registry_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace vexlo::registry {
namespace {

// Holds the REGEDIT4 writer and reader against each other and against literal texts. Small helpers
// build a document or the text expected for it; two tables then run through shared test bodies,
// one for the written form of each value, one for damaged input. The remaining tests cover hand
// edits, nested keys, cut and scrambled texts, name comparison and reading time. A document's
// first section is the application key itself, and the writer puts this prefix before every
// section path, while the reader is given no prefix at all.
constexpr std::string_view kPrefix = "HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo";

// Copies by length, so zero bytes inside the text are kept and none is added at the end.
std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The usual stored form of a text value: its bytes and one closing zero.
std::vector<BYTE> Text(std::string_view text) {
    auto bytes = Bytes(text);
    bytes.push_back(0);
    return bytes;
}

RegistryDocument OneValue(std::string name, DWORD type, std::vector<BYTE> data) {
    RegistryDocument document;
    // The application key's own section comes first, with an empty path and no values, so it
    // leaves no header in the output. "Settings" is therefore sections[1], which other tests rely
    // on.
    document.sections.push_back(RegistrySection{});
    document.sections.push_back(
        RegistrySection{"Settings", {{std::move(name), type, std::move(data)}}});
    return document;
}

// A file with one "Settings" section holding `lines`, as written.
std::string FileWithLines(std::string_view lines) {
    return "REGEDIT4\n\n[" + std::string(kPrefix) + "\\Settings]\n" + std::string(lines) + "\n\n";
}

// One value and the exact line it must become. The types are the Windows numbers: 1 text, 3
// binary, 4 dword, 11 qword.
struct FormCase {
    const char* what;
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
    std::string line;  // as written in the file
};

// GoogleTest finds this by the argument's type and prints the row's words in a failure instead of
// its raw bytes.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.what; }

// A row's words as a test name: what is not a letter or digit becomes '_'.
std::string TestName(const char* what) {
    std::string name = what;
    for (char& c : name) {
        // GoogleTest accepts only such names and wants each one once, so two rows of a table must
        // differ in more than punctuation. The cast matters because isalnum is undefined for
        // negative char values.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class ValueForm : public ::testing::TestWithParam<FormCase> {};

// Compares the text first, then reads that same text back, so a writer and reader that share a
// mistake still fail on the literal line. The ASSERTs stop before a null section or a missing
// value would be used.
TEST_P(ValueForm, IsWrittenSoAndReadsBackExactly) {
    const FormCase& c = GetParam();
    std::string text = FormatRegistryFile(OneValue(c.name, c.type, c.data), kPrefix);
    EXPECT_EQ(text, FileWithLines(c.line));

    RegistryDocument read = ParseRegistryFile(text);
    EXPECT_FALSE(read.damaged);
    const RegistrySection* section = FindSection(read, "Settings");
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->values.size(), 1u);
    EXPECT_EQ(section->values[0].name, c.name);
    EXPECT_EQ(section->values[0].type, c.type);
    EXPECT_EQ(section->values[0].data, c.data);
}

// Quoted text is used only when the bytes are valid UTF-8 without a line feed and end in exactly
// one zero; otherwise the bytes go out as hex(1), so nothing is lost. In the same way dword: needs
// exactly four bytes, written as one number: 10,0,0,0 becomes 0000000a, while three bytes become
// hex(4). Binary has plain hex:, and other types carry their number in hex, so 11 becomes hex(b).
// Strings with a zero inside are given with their length, since a bare literal would stop at it.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValueForm,
    ::testing::Values(
        FormCase{"plain text", "AVI", 1, Text("C:/clips/a.avi"), "\"AVI\"=\"C:/clips/a.avi\""},
        FormCase{"empty text is one zero byte", "WAVE", 1, Text(""), "\"WAVE\"=\"\""},
        FormCase{"escapes", "A", 1, Text("C:\\x \"y\""), R"("A"="C:\\x \"y\"")"},
        FormCase{"Japanese", "A", 1, Text("日本語ﾌｧｲﾙ.avi"), "\"A\"=\"日本語ﾌｧｲﾙ.avi\""},
        FormCase{"escaped name", "a\"b\\c", 1, Text("x"), R"("a\"b\\c"="x")"},
        FormCase{"unnamed value", "", 1, Text("x"), "@=\"x\""},
        FormCase{"text without its zero", "A", 1, Bytes("ab"), "\"A\"=hex(1):61,62"},
        FormCase{"two zeros at the end", "A", 1, Text(std::string("a\0", 2)),
                 "\"A\"=hex(1):61,00,00"},
        FormCase{"zero inside", "A", 1, Text(std::string("a\0b", 3)), "\"A\"=hex(1):61,00,62,00"},
        FormCase{"no bytes at all", "A", 1, {}, "\"A\"=hex(1):"},
        FormCase{"line feed", "A", 1, Text("a\nb"), "\"A\"=hex(1):61,0a,62,00"},
        FormCase{"not UTF-8", "A", 1, Text("\xff"), "\"A\"=hex(1):ff,00"},
        FormCase{"overlong UTF-8", "A", 1, Text("\xc0\xaf"), "\"A\"=hex(1):c0,af,00"},
        FormCase{"dword", "CHANNELS", 4, {10, 0, 0, 0}, "\"CHANNELS\"=dword:0000000a"},
        FormCase{"dword -1", "R", 4, {0xff, 0xff, 0xff, 0xff}, "\"R\"=dword:ffffffff"},
        FormCase{"dword of three bytes", "R", 4, {1, 2, 3}, "\"R\"=hex(4):01,02,03"},
        FormCase{"dword of eight bytes",
                 "R",
                 4,
                 {1, 0, 0, 0, 0, 0, 0, 0},
                 "\"R\"=hex(4):01,00,00,00,00,00,00,00"},
        FormCase{"binary", "B", 3, {0xde, 0xad}, "\"B\"=hex:de,ad"},
        FormCase{"empty binary", "B", 3, {}, "\"B\"=hex:"},
        FormCase{
            "qword", "Q", 11, {1, 2, 3, 4, 5, 6, 7, 8}, "\"Q\"=hex(b):01,02,03,04,05,06,07,08"},
        FormCase{"type number beyond the known", "X", 0x12345678, {7}, "\"X\"=hex(12345678):07"}),
    [](const auto& info) { return TestName(info.param.what); });

TEST(RegistryFile, LongHexWrapsIntoShortLinesAndReadsBack) {
    std::vector<BYTE> data(1000);
    // Seven is odd, so the low byte runs through all 256 values before it repeats.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    std::string text = FormatRegistryFile(OneValue("BLOB", 3, data), kPrefix);
    std::size_t lineStart = 0;
    int lines = 0;
    while (lineStart < text.size()) {
        std::size_t end = text.find('\n', lineStart);
        EXPECT_LE(end - lineStart, 80u) << text.substr(lineStart, end - lineStart);
        lineStart = end + 1;
        ++lines;
    }
    // A thousand bytes at three characters each need about 3,000 characters, which is at least 37
    // lines of 80; fewer than 30 would mean the limit was not kept.
    EXPECT_GT(lines, 30);
    RegistryDocument read = ParseRegistryFile(text);
    EXPECT_FALSE(read.damaged);
    // The lookups use another case than the file on purpose.
    EXPECT_EQ(FindValue(*FindSection(read, "settings"), "blob")->data, data);
}

// A key without values still has to survive a rewrite, so a named section keeps its bare header.
// The application key needs none, as its section is there after any read.
TEST(RegistryFile, EmptyApplicationKeyIsWrittenAsHeaderOnlyAndKeysAsEmptySections) {
    RegistryDocument document;
    document.sections.push_back(RegistrySection{});
    EXPECT_EQ(FormatRegistryFile(document, kPrefix), "REGEDIT4\n\n");
    document.sections.push_back(RegistrySection{"Settings", {}});
    EXPECT_EQ(FormatRegistryFile(document, kPrefix),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\Settings]\n\n");
}

// One text gathers the liberties an editor may take: a byte order mark, CRLF line ends, a header
// word and root in other spellings, spaces, comments, a hex list continued by a backslash, and "-"
// to delete a value.
TEST(RegistryFile, HandEditsAreUnderstood) {
    const std::string text =
        "\xEF\xBB\xBFregedit4\r\n"
        "; written by hand\r\n"
        "\r\n"
        "  [HKCU\\SOFTWARE\\tembrix\\vexlo\\settings]  \r\n"
        "\t\"avi\"  =  \"C:\\\\a.avi\"   ; the last clip\r\n"
        "  ; a comment between values\r\n"
        "\"Channels\"=DWORD:1\r\n"
        "\"bitspersample\" = dword:00000001 ; one\r\n"
        "\"Raw\"=hex: 01 , 02,\\\r\n"
        "     03\r\n"
        "\"Old\"=\"x\"\r\n"
        "\"OLD\"=-\r\n"
        "\"Lone\"=\"C:\\Users\"\r\n"
        "\"Twice\"=\"first\"\r\n"
        "\"TWICE\"=\"second\"\r\n";
    RegistryDocument document = ParseRegistryFile(text);
    EXPECT_FALSE(document.damaged);
    const RegistrySection* section = FindSection(document, "Settings");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->path, "settings");  // the spelling of the file
    auto data = [&](std::string_view name) {
        const RegistryValue* value = FindValue(*section, name);
        // The marker byte makes a missing value differ from one that is present but empty.
        return value ? value->data : std::vector<BYTE>{0xEE};
    };
    EXPECT_EQ(data("AVI"), Text("C:\\a.avi"));
    EXPECT_EQ(data("CHANNELS"), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(data("BITSPERSAMPLE"), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(data("RAW"), (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(FindValue(*section, "old"), nullptr);
    EXPECT_EQ(data("lone"), Text("C:\\Users"));  // a lone backslash stays
    EXPECT_EQ(data("twice"), Text("second"));
    // Setting a value again replaces its data but keeps the spelling it first had.
    EXPECT_EQ(FindValue(*section, "twice")->name, "Twice");
    // Avi, Channels, bitspersample, Raw, Lone and Twice; Old was deleted through another spelling,
    // and Twice counts once.
    EXPECT_EQ(section->values.size(), 6u);
}

// The text names only A\B, yet A must exist as well, because a key cannot stand without its
// parent. The second header has just the two names after "software", so its value belongs to the
// application key itself.
TEST(RegistryFile, NestedSectionsKeepTheirParents) {
    RegistryDocument document = ParseRegistryFile(
        "REGEDIT4\n[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\A\\B]\n\"x\"=\"1\"\n"
        "[HKEY_CURRENT_USER\\software\\Other\\Name]\n\"top\"=dword:00000002\n");
    EXPECT_FALSE(document.damaged);
    ASSERT_NE(FindSection(document, "a"), nullptr);
    ASSERT_NE(FindSection(document, "A\\b"), nullptr);
    // The file's place names the application key, not its headers.
    ASSERT_NE(FindValue(document.sections.front(), "TOP"), nullptr);
    // The rewrite puts the given prefix in place of "Other\Name", and parents stand before their
    // children.
    EXPECT_EQ(FormatRegistryFile(document, kPrefix),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo]\n\"top\"=dword:00000002\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\A]\n\n"
              "[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo\\A\\B]\n\"x\"=\"1\"\n\n");
}

struct DamageCase {
    const char* what;
    std::string text;
    std::vector<std::string> survivors;  // values of "Settings" still read
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.what; }

class DamagedText : public ::testing::TestWithParam<DamageCase> {};

// Damage is reported but does not empty the document: the names left under "Settings" must match
// in number and order. A section that is absent counts as one without survivors.
TEST_P(DamagedText, KeepsWhatParsesAndSaysItIsDamaged) {
    const DamageCase& c = GetParam();
    RegistryDocument document = ParseRegistryFile(c.text);
    EXPECT_TRUE(document.damaged);
    std::vector<std::string> names;
    if (const RegistrySection* section = FindSection(document, "Settings")) {
        for (const auto& value : section->values) names.push_back(value.name);
    }
    EXPECT_EQ(names, c.survivors);
    // Whatever was kept writes a clean file.
    EXPECT_FALSE(ParseRegistryFile(FormatRegistryFile(document, kPrefix)).damaged);
}

// A "Settings" section of `lines` that ends where they end, as a cut file does.
std::string Settings(std::string_view lines) {
    return "REGEDIT4\n\n[" + std::string(kPrefix) + "\\Settings]\n" + std::string(lines);
}

// The start of an executable, zero bytes included, then a value line.
constexpr char kJunk[] =
    "\x7f"
    "ELF\x02\x01\0\0\0\xff\xfe\n\"A\"=\"x\"\n";

// A bad value line costs only that line: after "A"=dword:xyz the next value, B, is still read,
// even without a final line feed. A text or hex list cut off before its end is dropped whole, not
// kept in part. Under a header that is refused, the values do not end up in "Settings". The junk
// is passed with its size less one, which keeps its inner zeros and drops the literal's own.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedText,
    ::testing::Values(
        DamageCase{"no header", "[HKEY_CURRENT_USER\\software\\T\\V\\Settings]\n\"A\"=\"x\"\n", {}},
        DamageCase{"binary junk", std::string(kJunk, sizeof kJunk - 1), {}},
        DamageCase{"junk after the header", "REGEDIT4\n\x01\x02\x03\n", {}},
        DamageCase{
            "cut inside a text", Settings("\"AVI\"=\"C:\\\\a.avi\"\n\"WAVE\"=\"C:\\\\o"), {"AVI"}},
        DamageCase{"cut inside a hex list", Settings("\"A\"=\"x\"\n\"B\"=hex:01,02,\\"), {"A"}},
        DamageCase{"cut inside a name", Settings("\"A\"=\"x\"\n\"CHAN"), {"A"}},
        DamageCase{"cut after the equals sign", Settings("\"A\"=\"x\"\n\"B\"="), {"A"}},
        DamageCase{"junk after a text", Settings("\"A\"=\"x\" y\n\"B\"=\"z\""), {"B"}},
        DamageCase{"bad dword digits", Settings("\"A\"=dword:xyz\n\"B\"=\"z\""), {"B"}},
        DamageCase{"dword of nine digits", Settings("\"A\"=dword:000000001\n\"B\"=\"z\""), {"B"}},
        DamageCase{"hex of three digits", Settings("\"A\"=hex:123\n\"B\"=\"z\""), {"B"}},
        DamageCase{"unknown form", Settings("\"A\"=qword:1\n\"B\"=\"z\""), {"B"}},
        DamageCase{"a line of junk", Settings("\"A\"=\"x\"\nnonsense\n\"B\"=\"z\""), {"A", "B"}},
        DamageCase{"header of another root",
                   "REGEDIT4\n[HKEY_LOCAL_MACHINE\\software\\T\\V\\Settings]\n\"A\"=\"x\"\n",
                   {}},
        DamageCase{"header above the application key",
                   "REGEDIT4\n[HKEY_CURRENT_USER\\software\\Tembrix]\n\"A\"=\"x\"\n",
                   {}},
        DamageCase{"header with an empty name",
                   "REGEDIT4\n[HKEY_CURRENT_USER\\software\\\\V\\Settings]\n\"A\"=\"x\"\n",
                   {}},
        DamageCase{"header without its bracket",
                   "REGEDIT4\n[HKEY_CURRENT_USER\\software\\T\\V\\Settings\n\"A\"=\"x\"\n",
                   {}},
        DamageCase{"value before any section", "REGEDIT4\n\"A\"=\"x\"\n", {}},
        DamageCase{"a huge line", Settings("\"A\"=\"x\"\n" + std::string(1 << 20, 'x')), {"A"}},
        DamageCase{"a huge unterminated text",
                   Settings("\"A\"=\"x\"\n\"B\"=\"" + std::string(1 << 20, 'y')),
                   {"A"}}),
    [](const auto& info) { return TestName(info.param.what); });

// A missing header counts as damage only when there is something else in the text. Even then the
// application key's section exists, so callers may use the first section without asking.
TEST(RegistryFile, EmptyOrBlankTextIsEmptyButNotDamaged) {
    for (std::string_view text : {"", "\n\n", "  \r\n\t"}) {
        RegistryDocument document = ParseRegistryFile(text);
        EXPECT_FALSE(document.damaged) << '"' << text << '"';
        ASSERT_EQ(document.sections.size(), 1u);
        EXPECT_TRUE(document.sections.front().values.empty());
    }
}

// Every prefix of a good file (a write cut short by anything but our own
// rename) and random bytes parse without harm, and what they keep is written
// back as a file that reads the same.
TEST(RegistryFile, CutAndScrambledTextsNeverHurtAndRewriteStably) {
    RegistryDocument full = OneValue("AVI", 1, Text("C:\\日本\\\"q\".avi"));
    // With the escaped text above, these values bring in the other written forms: hex(1) for the
    // line feed, a dword, and a hex list long enough to wrap.
    SetValue(full.sections[1], "NL", 1, Text("a\nb"));
    SetValue(full.sections[1], "RATE", 4, {4, 0, 0, 0});
    SetValue(full.sections[1], "BLOB", 3, std::vector<BYTE>(100, 0x5a));
    std::string good = FormatRegistryFile(full, kPrefix);

    // The input may have lost values, so the result is not compared with it. What must hold is
    // that one rewrite settles the text: reading and writing it again changes nothing.
    auto checkStable = [](std::string_view text) {
        RegistryDocument once = ParseRegistryFile(text);
        std::string rewritten = FormatRegistryFile(once, kPrefix);
        RegistryDocument twice = ParseRegistryFile(rewritten);
        EXPECT_FALSE(twice.damaged);
        EXPECT_EQ(FormatRegistryFile(twice, kPrefix), rewritten);
    };
    // Runs from the empty text to the whole file, both included.
    for (std::size_t cut = 0; cut <= good.size(); ++cut) checkStable(good.substr(0, cut));

    // A fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::string scrambled = good;
        for (int k = 0; k < 4; ++k) {
            // Keeps the low byte of the number, so any byte value may appear, zeros and line feeds
            // too. The same place may be hit twice.
            scrambled[random() % scrambled.size()] = static_cast<char>(random());
        }
        checkStable(scrambled);
    }
}

// A name that merely begins another does not match it, and folding stops at the ASCII letters.
TEST(RegistryFile, NamesCompareIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(NamesEqual("SamplesPerSec", "SAMPLESPERSEC"));
    EXPECT_FALSE(NamesEqual("A", "AB"));
    EXPECT_FALSE(NamesEqual("Ä", "ä"));  // other bytes compare exactly
    EXPECT_TRUE(NamesEqual("日本", "日本"));
}

// Reading is linear: 2 MB of 20,000 values (each set twice, deleted and set
// again, so that every kind of lookup runs), and one header line 100,000 keys
// deep, take a fraction of a second; quadratic reading took minutes.
TEST(RegistryFile, LargeTextsAreReadInLinearTime) {
    std::string values;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 20000; ++i) {
            values += "\"V" + std::to_string(i) + "\"=\"" + std::string(40, 'a' + pass) + "\"\n";
        }
    }
    // The small v makes each deletion find its value through a comparison that ignores case. Every
    // second value goes, 10,000 in all; the next loop sets every fourth again, which brings 5,000
    // back as dwords.
    for (int i = 0; i < 20000; i += 2) values += "\"v" + std::to_string(i) + "\"=-\n";
    for (int i = 0; i < 20000; i += 4) values += "\"V" + std::to_string(i) + "\"=dword:1\n";
    const std::string text = FileWithLines(values);
    ASSERT_GT(text.size(), 2'000'000u);
    std::string deep = "REGEDIT4\n\n[" + std::string(kPrefix);
    for (int i = 0; i < 100000; ++i) deep += "\\k";
    deep += "]\n\"A\"=\"x\"\n";

    // The clock covers only the two reads, not the building of the texts, and does not jump when
    // the system time is set.
    const auto start = std::chrono::steady_clock::now();
    RegistryDocument document = ParseRegistryFile(text);
    RegistryDocument deepDocument = ParseRegistryFile(deep);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);

    const RegistrySection* section = FindSection(document, "Settings");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->values.size(), 15000u);  // 20,000 less the 5,000 deleted and not set again
    // V0 was deleted and set again, yet it stands before V1, so a value that returns takes its old
    // place instead of going to the end.
    EXPECT_EQ(section->values.front().name, "V0");
    EXPECT_EQ(section->values.front().type, 4u);
    // Odd numbers were never deleted, so V1 holds the text of the second pass, forty times 'b'. V2
    // is even but not a multiple of four, so it stays deleted.
    EXPECT_EQ(FindValue(*section, "v1")->data.front(), 'b');
    EXPECT_EQ(FindValue(*section, "V2"), nullptr);
    // Deeper than a key may lie: damage, and nothing of it is kept.
    EXPECT_TRUE(deepDocument.damaged);
    // The one section left is the application key's own, so no parent keys were made for the
    // refused header.
    EXPECT_EQ(deepDocument.sections.size(), 1u);
}

}  // namespace
}  // namespace vexlo::registry
