#include "ini.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "codepage.h"
#include "errors.h"
#include "platform/platform.h"

namespace harvelin {

namespace {

// The profile functions hand out at most 255 characters and a NUL.
constexpr size_t kMaxValueChars = 255;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare without regard to ASCII case. The names are UTF-8 here, where
// no byte of a multi-byte character falls in the ASCII range; folding the
// code page 932 bytes instead would also fold trail bytes and match unrelated
// kanji.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// The first `count` characters of UTF-8 text.
std::string FirstChars(std::string_view utf8, size_t count) {
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (chars == count)
                return std::string(utf8.substr(0, i));
            ++chars;
        }
    }
    return std::string(utf8);
}

// As the profile functions do: a value wrapped in a matching pair of quotes
// is handed out without them.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Line {
    std::string raw;  // code page 932 bytes without the line end
    std::string end;  // "\r\n", "\n" or "" for a last line without one
    LineKind kind = LineKind::Other;
    std::string name;    // UTF-8 name of a section or key; "" when undecodable
    bool named = false;  // false when the name could not be decoded
    size_t equals = 0;   // position of "=" in raw, for a key
};

void Classify(Line& line) {
    std::string_view raw = line.raw;
    size_t start = 0;
    while (start < raw.size() && IsBlank(raw[start]))
        ++start;
    if (start == raw.size()) {
        line.kind = LineKind::Blank;
        return;
    }
    // The first byte after the leading blanks always starts a character, so
    // ";" and "[" there are those characters and never the second byte of a
    // kanji. "=" (0x3D) is below every second byte, so a byte search finds it.
    if (raw[start] == ';') {
        line.kind = LineKind::Comment;
        return;
    }
    if (raw[start] == '[') {
        std::string text;
        if (!FromAnsi(raw, text)) {
            // Cannot be matched, but still ends the section before it.
            line.kind = LineKind::Section;
            return;
        }
        std::string_view t = Trim(text);
        size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            line.name = std::string(Trim(t.substr(1, close - 1)));
            line.named = true;
            return;
        }
    }
    size_t eq = raw.find('=');
    if (eq == std::string_view::npos)
        return;  // neither a key nor a section: kept as it is
    line.kind = LineKind::Key;
    line.equals = eq;
    std::string name;
    if (FromAnsi(raw.substr(0, eq), name)) {
        line.name = std::string(Trim(name));
        line.named = true;
    }
}

struct IniText {
    std::vector<Line> lines;
    std::string end = "\r\n";  // line end for added lines: the file's own, else CRLF
};

IniText Parse(const std::string& bytes) {
    IniText ini;
    size_t firstLf = bytes.find('\n');
    if (firstLf != std::string::npos) {
        ini.end = (firstLf > 0 && bytes[firstLf - 1] == '\r') ? "\r\n" : "\n";
    }
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        Line line;
        if (lf == std::string::npos) {
            line.raw = bytes.substr(pos);
            pos = bytes.size();
        } else {
            size_t stop = lf;
            if (stop > pos && bytes[stop - 1] == '\r')
                --stop;
            line.raw = bytes.substr(pos, stop - pos);
            line.end = bytes.substr(stop, lf + 1 - stop);
            pos = lf + 1;
        }
        Classify(line);
        ini.lines.push_back(std::move(line));
    }
    return ini;
}

constexpr size_t kNone = static_cast<size_t>(-1);

struct Place {
    size_t section = kNone;  // the header line of the first section of that name
    size_t key = kNone;      // the key's line in that section
    size_t lastKey = kNone;  // the last key line of that section
};

// Only the first section of a name is searched, as the profile functions do.
Place Find(const IniText& ini, std::string_view section, std::string_view key) {
    Place place;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const Line& line = ini.lines[i];
        if (line.kind == LineKind::Section) {
            if (place.section != kNone)
                break;
            if (line.named && SameName(line.name, section))
                place.section = i;
            continue;
        }
        if (place.section == kNone || line.kind != LineKind::Key)
            continue;
        place.lastKey = i;
        if (place.key == kNone && line.named && SameName(line.name, key))
            place.key = i;
    }
    return place;
}

enum class LoadResult { Loaded, Missing, Failed };

LoadResult Load(const std::string& path, std::string& bytes) {
    bytes.clear();
    platform::File file;
    Error e = platform::File::OpenRead(path, file);
    if (e.failed()) {
        return (e.number() == kErrFileNotFound || e.number() == kErrPathNotFound)
                   ? LoadResult::Missing
                   : LoadResult::Failed;
    }
    constexpr size_t kChunk = 64 * 1024;
    while (true) {
        size_t at = bytes.size();
        bytes.resize(at + kChunk);
        size_t got = 0;
        e = file.Read(bytes.data() + at, kChunk, got);
        bytes.resize(at + got);
        if (e.failed())
            return LoadResult::Failed;
        if (got < kChunk)
            break;
    }
    return LoadResult::Loaded;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Writes the whole text beside the file and renames it over, so that a
// failure at any step leaves the file as it was.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string tempPath;
    platform::File temp;
    if (platform::CreateTempSibling(path, tempPath, temp).failed())
        return false;
    bool ok = temp.Write(bytes.data(), bytes.size()).ok();
    ok = temp.Close().ok() && ok;
    ok = ok && platform::RenameOver(tempPath, path).ok();
    if (!ok)
        platform::DeleteFile(tempPath);
    return ok;
}

}  // namespace

std::optional<std::string> ReadIniValue(const std::string& section, const std::string& key,
                                        const std::string& path) {
    std::string bytes;
    if (Load(path, bytes) != LoadResult::Loaded)
        return std::nullopt;
    IniText ini = Parse(bytes);
    Place place = Find(ini, Trim(section), Trim(key));
    if (place.key == kNone)
        return std::nullopt;
    const Line& line = ini.lines[place.key];
    std::string value;
    // A value that is not code page 932 cannot be handed out faithfully; it
    // reads as if the key were absent.
    if (!FromAnsi(std::string_view(line.raw).substr(line.equals + 1), value))
        return std::nullopt;
    return std::string(Unquote(Trim(value)));
}

std::string ReadIniString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& path) {
    std::optional<std::string> value = ReadIniValue(section, key, path);
    std::string copied = FirstChars(value ? *value : defaultValue, kMaxValueChars);
    std::string result(Trim(copied));
    return result.empty() ? "0" : result;
}

std::string WriteIniString(const std::string& section, const std::string& key,
                           const std::string& value, const std::string& path) {
    std::string_view sectionName = Trim(section);
    std::string_view keyName = Trim(key);
    // Names and values that would read back as something else are refused:
    // a line break would start a new line, "=" would end the key early, and a
    // key starting with ";" or "[" would read as a comment or a section.
    if (sectionName.empty() || keyName.empty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || keyName.find('=') != std::string_view::npos ||
        keyName.front() == ';' || keyName.front() == '[') {
        return "0";
    }
    std::string ansiSection;
    std::string ansiKey;
    std::string ansiValue;
    if (!ToAnsi(sectionName, ansiSection) || !ToAnsi(keyName, ansiKey) ||
        !ToAnsi(value, ansiValue)) {
        return "0";
    }

    std::string bytes;
    if (Load(path, bytes) == LoadResult::Failed)
        return "0";
    IniText ini = Parse(bytes);
    Place place = Find(ini, sectionName, keyName);

    auto newLine = [&](std::string raw) {
        Line line;
        line.raw = std::move(raw);
        line.end = ini.end;
        return line;
    };
    // A line that gets a line after it needs a line end of its own.
    auto endLine = [&](size_t i) {
        if (ini.lines[i].end.empty())
            ini.lines[i].end = ini.end;
    };

    if (place.key != kNone) {
        // Keep the key as spelt in the file, and the blanks around "=".
        Line& line = ini.lines[place.key];
        size_t valueAt = line.equals + 1;
        while (valueAt < line.raw.size() && IsBlank(line.raw[valueAt]))
            ++valueAt;
        line.raw = line.raw.substr(0, valueAt) + ansiValue;
    } else if (place.section != kNone) {
        size_t after = place.lastKey != kNone ? place.lastKey : place.section;
        endLine(after);
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                         newLine(ansiKey + "=" + ansiValue));
    } else {
        if (!ini.lines.empty())
            endLine(ini.lines.size() - 1);
        ini.lines.push_back(newLine("[" + ansiSection + "]"));
        ini.lines.push_back(newLine(ansiKey + "=" + ansiValue));
    }

    std::string out;
    out.reserve(bytes.size() + ansiSection.size() + ansiKey.size() + ansiValue.size() + 16);
    for (const Line& line : ini.lines) {
        out += line.raw;
        out += line.end;
    }
    return ReplaceFile(path, out) ? "1" : "0";
}

}  // namespace harvelin
