#include "platform/registry/registry_file.h"

#include <cstdio>
#include <optional>
#include <unordered_map>

namespace vexlo::registry {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr DWORD kDwordBytes = 4;
// A hex line is wrapped before it would pass this many characters, as the
// registry editor's exports are.
constexpr std::size_t kHexLineColumns = 77;

char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// One to eight hex digits and nothing else.
std::optional<DWORD> ParseHexNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    DWORD number = 0;
    for (char c : digits) {
        auto digit = HexDigit(c);
        if (!digit) return std::nullopt;
        number = (number << 4) | *digit;
    }
    return number;
}

// What may follow a value on its line: nothing, or a comment.
bool IsLineEnd(std::string_view rest) {
    rest = TrimLeft(rest);
    return rest.empty() || rest.front() == ';';
}

// A quoted text at the start of `text` with the escapes \\ and \"; a
// backslash before anything else is kept. Returns the text and moves `text`
// past the closing quote, or nothing when the quote is never closed.
std::optional<std::string> TakeQuoted(std::string_view& text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string result;
    std::size_t i = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return result;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            result.push_back(text[i + 1]);
            i += 2;
            continue;
        }
        result.push_back(c);
        ++i;
    }
    return std::nullopt;
}

// Comma-separated bytes of two (or one) hex digits; a trailing comma is
// allowed, an empty list is no bytes.
std::optional<std::vector<BYTE>> ParseHexBytes(std::string_view list) {
    std::vector<BYTE> bytes;
    list = TrimBlanks(list);
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = TrimBlanks(list.substr(0, comma));
        if (item.empty() || item.size() > 2) return std::nullopt;
        auto number = ParseHexNumber(item);
        if (!number) return std::nullopt;
        bytes.push_back(static_cast<BYTE>(*number));
        if (comma == std::string_view::npos) break;
        list = TrimLeft(list.substr(comma + 1));
    }
    return bytes;
}

struct ParsedValue {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool deletion = false;
};

// Splits text into lines, dropping a CR before each LF.
class LineSource {
public:
    explicit LineSource(std::string_view text) : text_(text) {}

    std::optional<std::string_view> Next() {
        if (position_ >= text_.size()) return std::nullopt;
        std::size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(position_, end - position_);
        position_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// The data after "=", taking continuation lines of a hex list from `lines`.
std::optional<ParsedValue> ParseValueData(std::string_view data, LineSource& lines) {
    ParsedValue value;
    if (!data.empty() && data.front() == '"') {
        auto text = TakeQuoted(data);
        if (!text || !IsLineEnd(data)) return std::nullopt;
        value.type = 1;  // REG_SZ
        value.data.assign(text->begin(), text->end());
        value.data.push_back(0);
        return value;
    }
    if (data.front() == '-') {
        if (!IsLineEnd(data.substr(1))) return std::nullopt;
        value.deletion = true;
        return value;
    }
    if (StartsWithFolded(data, "dword:")) {
        std::string_view rest = data.substr(6);
        std::size_t end = rest.find_first_of(" \t;");
        if (end == std::string_view::npos) end = rest.size();
        auto number = ParseHexNumber(rest.substr(0, end));
        if (!number || !IsLineEnd(rest.substr(end))) return std::nullopt;
        value.type = 4;  // REG_DWORD
        for (DWORD i = 0; i < kDwordBytes; ++i) {
            value.data.push_back(static_cast<BYTE>(*number >> (8 * i)));
        }
        return value;
    }
    if (!StartsWithFolded(data, "hex")) return std::nullopt;
    std::string_view rest = data.substr(3);
    value.type = 3;  // REG_BINARY
    if (!rest.empty() && rest.front() == '(') {
        std::size_t close = rest.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        auto type = ParseHexNumber(rest.substr(1, close - 1));
        if (!type) return std::nullopt;
        value.type = *type;
        rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    std::string list;
    for (;;) {
        std::size_t comment = rest.find(';');
        if (comment != std::string_view::npos) rest = rest.substr(0, comment);
        rest = TrimBlanks(rest);
        if (rest.empty() || rest.back() != '\\') {
            list.append(rest);
            break;
        }
        rest.remove_suffix(1);
        list.append(rest);
        auto next = lines.Next();
        if (!next) return std::nullopt;  // the file ends inside the list
        rest = *next;
    }
    auto bytes = ParseHexBytes(list);
    if (!bytes) return std::nullopt;
    value.data = std::move(*bytes);
    return value;
}

// The names below the application key of a section header's inside, or
// nothing when it is not below HKEY_CURRENT_USER\software\<company>\<app>
// or names a key deeper or longer than a key may be (registry_file.h).
std::optional<std::vector<std::string_view>> SectionNames(std::string_view fullName) {
    std::vector<std::string_view> names;
    constexpr std::size_t kApplicationDepth = 4;  // root, software, company, application
    while (true) {
        std::size_t slash = fullName.find('\\');
        names.push_back(fullName.substr(0, slash));
        if (names.back().empty()) return std::nullopt;
        if (names.size() > kApplicationDepth + kMaximumKeyDepth) return std::nullopt;
        if (slash == std::string_view::npos) break;
        fullName.remove_prefix(slash + 1);
    }
    if (names.size() < kApplicationDepth) return std::nullopt;
    if (!NamesEqual(names[0], "HKEY_CURRENT_USER") && !NamesEqual(names[0], "HKCU")) {
        return std::nullopt;
    }
    if (!NamesEqual(names[1], "software")) return std::nullopt;
    names.erase(names.begin(), names.begin() + kApplicationDepth);
    for (std::string_view name : names) {
        if (name.size() > kMaximumKeyNameBytes) return std::nullopt;
    }
    return names;
}

bool IsValidUtf8(const std::vector<BYTE>& bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        BYTE lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (length > count - i) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        constexpr std::uint32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallestOfLength[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A REG_SZ is written as a quoted text only when that text reads back as the
// very same bytes: one zero byte at the end and none before it, valid UTF-8,
// no control characters (a line end could not be held on the line).
bool HasPlainTextForm(const RegistryValue& value) {
    if (value.type != 1 || value.data.empty() || value.data.back() != 0) return false;
    std::size_t textBytes = value.data.size() - 1;
    for (std::size_t i = 0; i < textBytes; ++i) {
        BYTE b = value.data[i];
        if (b < 0x20 || b == 0x7F) return false;
    }
    return IsValidUtf8(value.data, textBytes);
}

void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendValue(std::string& out, const RegistryValue& value) {
    std::size_t lineStart = out.size();
    if (value.name.empty()) {
        out.push_back('@');
    } else {
        AppendQuoted(out, value.name);
    }
    out.push_back('=');
    if (HasPlainTextForm(value)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                           value.data.size() - 1));
        out.push_back('\n');
        return;
    }
    char number[32];
    if (value.type == 4 && value.data.size() == kDwordBytes) {
        DWORD dword = 0;
        for (DWORD i = 0; i < kDwordBytes; ++i) dword |= DWORD{value.data[i]} << (8 * i);
        std::snprintf(number, sizeof number, "dword:%08x\n", dword);
        out.append(number);
        return;
    }
    if (value.type == 3) {
        out.append("hex:");
    } else {
        std::snprintf(number, sizeof number, "hex(%x):", value.type);
        out.append(number);
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        bool last = i + 1 == value.data.size();
        std::snprintf(number, sizeof number, last ? "%02x" : "%02x,", value.data[i]);
        if (out.size() - lineStart + 3 > kHexLineColumns) {
            out.append("\\\n  ");
            lineStart = out.size() - 2;
        }
        out.append(number);
    }
    out.push_back('\n');
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    }
    return true;
}

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = FoldChar(c);
    return folded;
}

RegistrySection* FindSection(RegistryDocument& document, std::string_view path) {
    for (auto& section : document.sections) {
        if (NamesEqual(section.path, path)) return &section;
    }
    return nullptr;
}

const RegistrySection* FindSection(const RegistryDocument& document, std::string_view path) {
    return FindSection(const_cast<RegistryDocument&>(document), path);
}

RegistryValue* FindValue(RegistrySection& section, std::string_view name) {
    for (auto& value : section.values) {
        if (NamesEqual(value.name, name)) return &value;
    }
    return nullptr;
}

const RegistryValue* FindValue(const RegistrySection& section, std::string_view name) {
    return FindValue(const_cast<RegistrySection&>(section), name);
}

RegistrySection& EnsureSection(RegistryDocument& document, std::string_view path, bool& created) {
    created = false;
    if (document.sections.empty() || !document.sections.front().path.empty()) {
        document.sections.insert(document.sections.begin(), RegistrySection{});
    }
    if (path.empty()) return document.sections.front();
    // Walk the parents first so that each comes before its children; a parent
    // that exists keeps its spelling.
    std::string stored;
    std::size_t position = 0;
    RegistrySection* section = nullptr;
    while (true) {
        std::size_t slash = path.find('\\', position);
        std::string_view prefix = path.substr(0, slash);
        std::string_view last = prefix.substr(position);
        section = FindSection(document, prefix);
        if (section == nullptr) {
            std::string spelled =
                stored.empty() ? std::string(last) : stored + '\\' + std::string(last);
            document.sections.push_back(RegistrySection{std::move(spelled), {}});
            section = &document.sections.back();
            created = true;
        }
        stored = section->path;
        if (slash == std::string_view::npos) break;
        position = slash + 1;
    }
    return *section;
}

void SetValue(RegistrySection& section, std::string_view name, DWORD type, std::vector<BYTE> data) {
    if (RegistryValue* existing = FindValue(section, name)) {
        existing->type = type;
        existing->data = std::move(data);
        return;
    }
    section.values.push_back(RegistryValue{std::string(name), type, std::move(data)});
}

namespace {

// The document under construction, with an index by folded name for every
// lookup the text asks for, so that reading is linear in the text's length.
// Deleted values leave a hole until the end, so that deletions cost no more
// than additions and the order of the rest is kept.
class DocumentBuilder {
public:
    DocumentBuilder() { sections_.push_back(Section{}); }

    // The index of the section of `names` (below the application key),
    // created with any missing parents, each spelled as first written.
    std::size_t Ensure(const std::vector<std::string_view>& names) {
        std::size_t current = 0;
        std::string key;
        for (std::string_view name : names) {
            key = std::to_string(current);
            key.push_back('\\');
            key.append(FoldName(name));
            auto found = children_.find(key);
            if (found != children_.end()) {
                current = found->second;
                continue;
            }
            const std::string& parentPath = sections_[current].path;
            std::string path =
                parentPath.empty() ? std::string(name) : parentPath + '\\' + std::string(name);
            sections_.push_back(Section{std::move(path), {}, {}});
            current = sections_.size() - 1;
            children_.emplace(std::move(key), current);
        }
        return current;
    }

    void Set(std::size_t section, std::string_view name, DWORD type, std::vector<BYTE> data) {
        Section& s = sections_[section];
        std::string folded = FoldName(name);
        auto found = s.index.find(folded);
        if (found != s.index.end()) {
            std::optional<RegistryValue>& slot = s.values[found->second];
            if (slot) {
                slot->type = type;
                slot->data = std::move(data);
                return;
            }
            // A value deleted earlier comes back at its place, newly spelled.
            slot = RegistryValue{std::string(name), type, std::move(data)};
            return;
        }
        s.index.emplace(std::move(folded), s.values.size());
        s.values.emplace_back(RegistryValue{std::string(name), type, std::move(data)});
    }

    void Erase(std::size_t section, std::string_view name) {
        Section& s = sections_[section];
        auto found = s.index.find(FoldName(name));
        if (found != s.index.end()) s.values[found->second].reset();
    }

    RegistryDocument Take(bool damaged) {
        RegistryDocument document;
        document.damaged = damaged;
        document.sections.reserve(sections_.size());
        for (Section& s : sections_) {
            RegistrySection section{std::move(s.path), {}};
            for (auto& value : s.values) {
                if (value) section.values.push_back(std::move(*value));
            }
            document.sections.push_back(std::move(section));
        }
        return document;
    }

private:
    struct Section {
        std::string path;
        std::vector<std::optional<RegistryValue>> values;
        std::unordered_map<std::string, std::size_t> index;  // folded name -> slot
    };
    std::vector<Section> sections_;
    // "<parent index>\\<folded name>" -> section index
    std::unordered_map<std::string, std::size_t> children_;
};

}  // namespace

RegistryDocument ParseRegistryFile(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    LineSource lines(text);
    DocumentBuilder builder;

    bool headerSeen = false;
    while (auto line = lines.Next()) {
        std::string_view trimmed = TrimBlanks(*line);
        if (trimmed.empty()) continue;
        if (NamesEqual(trimmed, kHeader) || NamesEqual(trimmed, kHeaderVersion5)) {
            headerSeen = true;
        }
        break;
    }
    if (!headerSeen) {
        // Nothing here is ours to read; an empty file is simply empty.
        return builder.Take(TrimBlanks(text).find_first_not_of("\r\n") != std::string_view::npos);
    }

    bool damaged = false;
    // Index of the section the value lines belong to; none after a header
    // that does not parse.
    constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);
    std::size_t current = kNoSection;
    while (auto line = lines.Next()) {
        std::string_view trimmed = TrimBlanks(*line);
        if (trimmed.empty() || trimmed.front() == ';') continue;
        if (trimmed.front() == '[') {
            current = kNoSection;
            std::optional<std::vector<std::string_view>> names;
            if (trimmed.back() == ']') names = SectionNames(trimmed.substr(1, trimmed.size() - 2));
            if (!names) {
                damaged = true;
                continue;
            }
            current = builder.Ensure(*names);
            continue;
        }
        std::string_view rest = trimmed;
        std::optional<std::string> name;
        if (rest.front() == '@') {
            name = std::string();
            rest.remove_prefix(1);
        } else {
            name = TakeQuoted(rest);
        }
        rest = TrimLeft(rest);
        if (!name || rest.empty() || rest.front() != '=') {
            damaged = true;
            continue;
        }
        rest = TrimLeft(rest.substr(1));
        std::optional<ParsedValue> value;
        if (!rest.empty()) value = ParseValueData(rest, lines);
        if (!value || current == kNoSection) {
            damaged = true;
            continue;
        }
        if (value->deletion) {
            builder.Erase(current, *name);
            continue;
        }
        builder.Set(current, *name, value->type, std::move(value->data));
    }
    return builder.Take(damaged);
}

std::string FormatRegistryFile(const RegistryDocument& document, std::string_view keyPrefix) {
    std::string out;
    out.append(kHeader);
    out.append("\n\n");
    for (const auto& section : document.sections) {
        if (section.path.empty() && section.values.empty()) continue;
        out.push_back('[');
        out.append(keyPrefix);
        if (!section.path.empty()) {
            out.push_back('\\');
            out.append(section.path);
        }
        out.append("]\n");
        for (const auto& value : section.values) AppendValue(out, value);
        out.push_back('\n');
    }
    return out;
}

}  // namespace vexlo::registry
