// The text form of one application key: a REGEDIT4 file, which a user can
// read and edit.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\software\Tembrix\Vexlo\Settings]
//   "AVI"="C:\\clips\\a.avi"            REG_SZ of plain text and one zero byte
//   "CHANNELS"=dword:00000001           REG_DWORD of exactly four bytes
//   "RAW"=hex:01,02                     REG_BINARY
//   "ODD"=hex(1):61,0a,62,00            any other type or bytes, wrapped with
//                                       ",\" and an indented next line
//
// Reading is lenient where a hand edit is harmless: names in any case (they
// are compared ignoring ASCII case), blank lines, white space around "=" and
// at either end of a line, ';' comment lines and a ';' comment after a value,
// CR LF line ends, a UTF-8 byte order mark, the header in any case or as
// "Windows Registry Editor Version 5.00", "HKCU" for the root, the dword in
// one to eight hex digits, a backslash before any character other than '\'
// or '"' kept as it is. `"NAME"=-` (a deletion in an import file) leaves the
// value absent. The company and application names in a section header are
// not checked: where the file lies decides them, so a copied or renamed file
// serves its new name.
//
// Anything else that does not parse (a line of junk, a text without its
// closing quote, a hex list cut short, a section header that is not below
// HKEY_CURRENT_USER\software\<company>\<application> or that is deeper or
// longer than the limits below, and every value below such a header) is left
// out and marks the document damaged; everything else is still read. A text
// whose first line is not the header reads as empty and damaged (unless it
// holds nothing but white space). Reading takes time linear in the length of
// the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_types.h"

namespace vexlo::registry {

// How deep a key may lie below the application key, and how long one key's
// name may be (the registry's own limit for key names). A section header
// beyond either is damage: every level of a path is a section of its own, so
// without a bound one line of the text could ask for a quadratic amount of
// memory.
constexpr std::size_t kMaximumKeyDepth = 32;
constexpr std::size_t kMaximumKeyNameBytes = 255;

struct RegistryValue {
    std::string name;  // "" is the key's unnamed value, written as @
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegistrySection {
    // The key's path below the application key, names joined by '\'; "" is the
    // application key itself.
    std::string path;
    std::vector<RegistryValue> values;
};

struct RegistryDocument {
    // In file order; every key's parent comes before it. The application key
    // itself ("") is always first.
    std::vector<RegistrySection> sections;
    // Something in the text did not parse and was left out.
    bool damaged = false;
};

// Equality of registry names: ASCII letters in either case are the same,
// every other byte is compared exactly.
[[nodiscard]] bool NamesEqual(std::string_view a, std::string_view b);

// ASCII letters turned to lower case, other bytes unchanged.
[[nodiscard]] std::string FoldName(std::string_view name);

[[nodiscard]] RegistrySection* FindSection(RegistryDocument& document, std::string_view path);
[[nodiscard]] const RegistrySection* FindSection(const RegistryDocument& document,
                                                 std::string_view path);
[[nodiscard]] RegistryValue* FindValue(RegistrySection& section, std::string_view name);
[[nodiscard]] const RegistryValue* FindValue(const RegistrySection& section, std::string_view name);

// The section of `path`, created (with any missing parents, each spelled as
// in `path`) when absent. Returns the stored section; `created` tells whether
// it was missing.
RegistrySection& EnsureSection(RegistryDocument& document, std::string_view path, bool& created);

// Replaces the data and type of the value `name` (keeping its first spelling)
// or appends it.
void SetValue(RegistrySection& section, std::string_view name, DWORD type, std::vector<BYTE> data);

// Never fails: what does not parse is left out and sets `damaged`.
[[nodiscard]] RegistryDocument ParseRegistryFile(std::string_view text);

// The file text. `keyPrefix` is the application key's full name, e.g.
// "HKEY_CURRENT_USER\software\Tembrix\Vexlo". The application key's own
// section is written only when it has values; every other key always has its
// section, empty or not.
[[nodiscard]] std::string FormatRegistryFile(const RegistryDocument& document,
                                             std::string_view keyPrefix);

}  // namespace vexlo::registry
