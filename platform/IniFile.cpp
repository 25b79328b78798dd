/*
 * Turns an INI file's bytes into UTF-16 lines and keeps an index of each section's keys with their
 * line numbers, against which all reads and edits run. fromBytes splits the text into lines and
 * reindex builds sections_ from them. Every edit that changes lines_ then calls reindex, because
 * Section and Entry hold line indices that any insert or erase shifts. Name lookups fold case and
 * stop at the first match. update chains these steps: lock, read again, edit, serialise, and
 * replace the file only when its bytes change.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/TextCodec.h"
#include "platform/Wtoi.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>

namespace platform {
namespace {

using U16View = std::u16string_view;

bool isProfileSpace(char16_t c)
{
    // The blanks the private-profile functions strip: ASCII white space and the old end-of-file mark.
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x1A;
}

U16View trim(U16View s)
{
    while (!s.empty() && isProfileSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isProfileSpace(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII is folded by hand, with no locale. A lone surrogate half is not a character, so it is
// returned unchanged. A lower case that lies outside the 16-bit range keeps the original unit.
char16_t foldCase(char16_t c)
{
    if (c < 0x80) {
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    // Names are compared like the system compares them, with Unicode case rules, whatever the process locale.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without a C.UTF-8 locale on the system, non-ASCII units compare exactly, so case matters for
    // them.
    if (unicode == static_cast<locale_t>(nullptr)) return c;
    const wint_t lower = towlower_l(static_cast<wint_t>(c), unicode);
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

bool equalNoCase(U16View a, U16View b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

std::u16string nameFrom(std::string_view utf8)
{
    return std::u16string(trim(utf8ToUtf16(utf8)));
}

bool isQuote(char16_t c)
{
    return c == u'"' || c == u'\'';
}

// Only a matching pair is removed: "'a'" gives a, while "\"a'" and a lone "\"" stay as they are.
U16View withoutQuotes(U16View value)
{
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// What a read hands out: at most kMaxValueUnits units, never ending in half a surrogate pair.
std::string readResult(U16View value)
{
    // Quotes are already gone at this point. For example, 1100 units are cut to 1023; if unit 1023
    // is a high surrogate it is dropped too, leaving 1022.
    if (value.size() > IniFile::kMaxValueUnits) {
        value = value.substr(0, IniFile::kMaxValueUnits);
        if (value.back() >= 0xD800 && value.back() <= 0xDBFF) value.remove_suffix(1);
    }
    return utf16ToUtf8(value);
}

bool fail(std::string* error, std::string text)
{
    if (error) *error = std::move(text);
    return false;
}

// Checks a name or value that is to be written; `what` names it in the error.
bool acceptableText(std::string_view utf8, const char* what, std::string* error)
{
    // The view has an explicit length of 3 so that the NUL is part of the set searched for.
    if (utf8.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return fail(error, std::string(what) + " must not contain CR, LF or NUL");
    }
    // Text that does not come back byte for byte from a round trip through UTF-16 is refused.
    if (utf16ToUtf8(utf8ToUtf16(utf8)) != utf8) {
        return fail(error, std::string(what) + " is not valid UTF-8");
    }
    return true;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    U16View name;
    U16View value;
};

// "  [Net] x" gives section "Net", and text after the last ']' is ignored. "[Net" without ']' is
// Other. " Codecs = PCMU;PCMA " gives key "Codecs" with value "PCMU;PCMA". "=x" is Other, because
// its name is empty.
ParsedLine parseLine(U16View raw)
{
    const U16View line = trim(raw);
    if (line.empty()) return {LineKind::Blank, {}, {}};
    if (line.front() == u';') return {LineKind::Comment, {}, {}};
    if (line.front() == u'[') {
        const auto close = line.rfind(u']');
        if (close != U16View::npos) return {LineKind::Section, trim(line.substr(1, close - 1)), {}};
        return {LineKind::Other, {}, {}};
    }
    const auto equals = line.find(u'=');
    const U16View name = trim(line.substr(0, equals));
    if (equals == U16View::npos || name.empty()) return {LineKind::Other, {}, {}};
    return {LineKind::Key, name, trim(line.substr(equals + 1))};
}

} // namespace

IniFile IniFile::fromBytes(std::string_view bytes)
{
    std::u16string text;
    // The FF FE mark selects UTF-16LE. Otherwise the text is UTF-8, with its EF BB BF mark
    // stripped if present.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        text = leBytesToUtf16(bytes.substr(2));
    } else {
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        text = utf8ToUtf16(bytes);
    }
    IniFile file;
    size_t start = 0;
    // Lines split at LF with a trailing CR removed, so "a\r\nb\r\n" gives "a" and "b" with no
    // empty third line. An empty input gives no lines.
    while (start < text.size()) {
        auto end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        U16View line(text.data() + start, end - start);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        file.lines_.emplace_back(line);
        start = end + 1;
    }
    file.reindex();
    return file;
}

bool IniFile::load(const std::string& path, std::string* error)
{
    std::string bytes;
    const ReadStatus status = readWholeFile(path, bytes, error);
    *this = fromBytes(bytes); // empty for a missing or unreadable file
    return status != ReadStatus::Failed;
}

// A key that comes before the first header belongs to no section and is never seen. lastLine grows
// over keys and Other lines but not over blanks or comments. With a header at 0, a key at 1, a
// blank at 2, a comment at 3 and the next header at 4, lastLine is 1, so a new key lands at 2.
void IniFile::reindex()
{
    sections_.clear();
    for (size_t i = 0; i < lines_.size(); ++i) {
        const ParsedLine parsed = parseLine(lines_[i]);
        switch (parsed.kind) {
        case LineKind::Section:
            sections_.push_back({std::u16string(parsed.name), i, i, {}});
            break;
        case LineKind::Key:
            if (!sections_.empty()) {
                sections_.back().entries.push_back({std::u16string(parsed.name), std::u16string(parsed.value), i});
                sections_.back().lastLine = i;
            }
            break;
        case LineKind::Other:
            if (!sections_.empty()) sections_.back().lastLine = i;
            break;
        case LineKind::Blank:
        case LineKind::Comment:
            break;
        }
    }
}

const IniFile::Section* IniFile::findSection(U16View name) const
{
    for (const Section& section : sections_) {
        if (equalNoCase(section.name, name)) return &section;
    }
    return nullptr;
}

const IniFile::Entry* IniFile::findEntry(U16View section, U16View key) const
{
    const Section* found = findSection(section);
    if (!found) return nullptr;
    for (const Entry& entry : found->entries) {
        if (equalNoCase(entry.name, key)) return &entry;
    }
    return nullptr;
}

// The default passes through readResult as well, so a default longer than 1023 units is cut like a
// stored value.
std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const
{
    const Entry* entry = findEntry(nameFrom(section), nameFrom(key));
    if (!entry) return readResult(utf8ToUtf16(def));
    return readResult(withoutQuotes(entry->value));
}

// With def 5, a missing key reads "5" and gives 5; a stored "abc" gives 0.
int IniFile::readInt(std::string_view section, std::string_view key, int def) const
{
    return wtoi(readString(section, key, std::to_string(def)));
}

bool IniFile::hasSection(std::string_view section) const
{
    return findSection(nameFrom(section)) != nullptr;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const
{
    return findEntry(nameFrom(section), nameFrom(key)) != nullptr;
}

std::vector<std::string> IniFile::sectionNames() const
{
    std::vector<std::string> names;
    for (size_t i = 0; i < sections_.size(); ++i) {
        // A section is listed only if it is the first of its folded name: "[A]" followed later by
        // "[a]" yields "A" once.
        if (findSection(sections_[i].name) == &sections_[i]) names.push_back(utf16ToUtf8(sections_[i].name));
    }
    return names;
}

std::vector<std::string> IniFile::keyNames(std::string_view section) const
{
    std::vector<std::string> names;
    const Section* found = findSection(nameFrom(section));
    if (!found) return names;
    for (const Entry& entry : found->entries) {
        // Same rule for keys: only an entry that findEntry returns for its own name is listed.
        if (findEntry(found->name, entry.name) == &entry) names.push_back(utf16ToUtf8(entry.name));
    }
    return names;
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value,
                          std::string* error)
{
    if (!acceptableText(section, "Section name", error) || !acceptableText(key, "Key name", error) ||
        !acceptableText(value, "Value", error)) {
        return false;
    }
    const std::u16string sectionName = nameFrom(section);
    const std::u16string keyName = nameFrom(key);
    if (sectionName.empty()) return fail(error, "Section name is empty");
    if (keyName.empty()) return fail(error, "Key name is empty");
    // front() is reached only after the empty check. A '=' would split the name differently when
    // read back, a leading ';' would read as a comment and a leading '[' as a section header.
    if (keyName.find(u'=') != std::u16string::npos || keyName.front() == u';' || keyName.front() == u'[') {
        return fail(error, "Key name must not contain \"=\" nor start with \";\" or \"[\"");
    }
    std::u16string text = utf8ToUtf16(value);
    if (text.size() > kMaxValueUnits) {
        return fail(error, "Value is longer than " + std::to_string(kMaxValueUnits) + " characters");
    }
    // The length check happens before quoting, so a 1023-unit value may be stored as 1025 units
    // and still read back whole. " x" is written as "\" x\"", and "'a'" as "\"'a'\"", which reads
    // back as 'a' with its quotes.
    if (!text.empty() && (isProfileSpace(text.front()) || isProfileSpace(text.back()) || withoutQuotes(text) != text)) {
        text = u'"' + text + u'"';
    }

    const Section* found = findSection(sectionName);
    if (!found) {
        // A blank line separates the new section from the previous text, unless the file is empty
        // or already ends in a blank line.
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back(u'[' + sectionName + u']');
        lines_.push_back(keyName + u'=' + text);
    } else if (const Entry* entry = findEntry(sectionName, keyName)) {
        // The line keeps the name as spelled in the file, not the caller's spelling.
        lines_[entry->line] = entry->name + u'=' + text;
    } else {
        // Insertion at lastLine + 1 keeps the key ahead of any blank or comment lines that trail
        // the section.
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(found->lastLine + 1), keyName + u'=' + text);
    }
    reindex();
    return true;
}

bool IniFile::writeInt(std::string_view section, std::string_view key, int value, std::string* error)
{
    return writeString(section, key, std::to_string(value), error);
}

bool IniFile::deleteKey(std::string_view section, std::string_view key)
{
    const std::u16string keyName = nameFrom(key);
    const Section* found = findSection(nameFrom(section));
    if (!found) return false;
    std::vector<size_t> doomed;
    for (const Entry& entry : found->entries) {
        if (equalNoCase(entry.name, keyName)) doomed.push_back(entry.line);
    }
    // Later duplicates go too, or the next read would find a stale value.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    reindex();
    return !doomed.empty();
}

bool IniFile::deleteSection(std::string_view section)
{
    const std::u16string sectionName = nameFrom(section);
    bool removed = false;
    // Every section of that name goes, so that no older duplicate surfaces in its place.
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
        if (!equalNoCase(it->name, sectionName)) continue;
        const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(it->header);
        lines_.erase(first, lines_.begin() + static_cast<std::ptrdiff_t>(it->lastLine + 1));
        // Do not leave two blank lines where the section stood.
        const size_t at = it->header;
        // After the erase, `at` holds the line that followed the section. Blank lines and comments
        // after lastLine were not part of the section and remain.
        if (at < lines_.size() && trim(lines_[at]).empty() && (at == 0 || trim(lines_[at - 1]).empty())) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
        }
        removed = true;
    }
    reindex();
    return removed;
}

std::string IniFile::toBytes() const
{
    // Every line, including the last, ends in CR LF, so a file with n lines serialises to 2 + the
    // UTF-16 bytes of the lines + 4n bytes.
    std::string bytes = "\xFF\xFE";
    for (const std::u16string& line : lines_) {
        bytes += utf16ToLeBytes(line);
        bytes += utf16ToLeBytes(u"\r\n");
    }
    return bytes;
}

bool IniFile::update(const std::string& path, const Edit& edit, std::string* error)
{
    FileLock lock;
    // The lock is released by the destructor of `lock` on every return path below, after the
    // write.
    if (!lock.lock(path, error)) return false;
    // Read again under the lock: another writer may have changed the file since the caller last read it.
    std::string original;
    const ReadStatus status = readWholeFile(path, original, error);
    if (status == ReadStatus::Failed) return false;
    IniFile file = fromBytes(original);
    std::string editError;
    // Nothing is written when the edit refuses; its own text becomes the caller's error.
    if (!edit(file, editError)) return fail(error, editError);
    const std::string bytes = file.toBytes();
    // A file that was read as UTF-8 never matches the UTF-16LE output, so even an edit that
    // changes nothing rewrites it. A missing file never matches either, because its output is at
    // least FF FE.
    if (status == ReadStatus::Read && bytes == original) return true;
    return replaceFileAtomically(path, bytes, 0644, error);
}

} // namespace platform
