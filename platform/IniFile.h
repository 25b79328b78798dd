#pragma once

#include "platform/Export.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An INI file held in memory, read and edited with the rules of the Windows private-profile functions that the
// configuration's readers and writers were designed around:
// - section and key names are compared without regard to case; the first matching section, and in it the first
//   matching key, win (later duplicates are never seen);
// - a value is all the text after the first "=", trimmed at both ends; ";" starts a comment only at the start of
//   a line, so "Codecs=PCMU;PCMA;GSM;" keeps its semicolons; one matching pair of single or double quotes around
//   a value is removed;
// - a missing key gives the default, an empty one ""; a read returns at most 1023 UTF-16 units.
// Files are UTF-16LE with the byte-order mark FF FE; one without a byte-order mark is read as UTF-8. Edits keep
// every other line (comments, unknown keys, order) as it stands and the file is always written as UTF-16LE with
// FF FE and CR LF line ends. Names and values are UTF-8.
class VT_API IniFile {
public:
    static constexpr size_t kMaxValueUnits = 1023;

    // A file's bytes; the byte-order mark decides the encoding.
    static IniFile fromBytes(std::string_view bytes);

    // Reads `path`. A missing file is an empty one (every read gives its default) and not an error; any other
    // failure leaves this object empty and returns false with the reason in `error`.
    bool load(const std::string& path, std::string* error = nullptr);

    std::string readString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    // The text read with `def` written as "%d" as its default, then its value by the _wtoi rules (an empty or
    // non-numeric value gives 0).
    int readInt(std::string_view section, std::string_view key, int def) const;
    bool hasSection(std::string_view section) const;
    bool hasKey(std::string_view section, std::string_view key) const;
    // Each name once, in file order, spelled as it first appears.
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    // Sets a key in memory: an existing key's line is rewritten in place, a new key goes after the last key of its
    // section, a new section at the end. Refused (false, reason in `error`, nothing changed): an empty name, a
    // name or value with CR, LF or NUL or that is not UTF-8, a key name with "=" or starting with ";" or "[", and
    // a value longer than a read can return. A value that reading would alter (blanks at its ends, or wrapped in
    // quotes) is written inside double quotes so that it reads back exactly.
    bool writeString(std::string_view section, std::string_view key, std::string_view value,
                     std::string* error = nullptr);
    bool writeInt(std::string_view section, std::string_view key, int value, std::string* error = nullptr);
    // Remove every line of the key in its section, or every section of that name with its keys; false when there
    // was nothing to remove.
    bool deleteKey(std::string_view section, std::string_view key);
    bool deleteSection(std::string_view section);

    // FF FE, then the lines as UTF-16LE, each ended by CR LF.
    std::string toBytes() const;

    // Applies `edit` to the current content of `path` and writes the result back, all under the file's exclusive
    // lock, so that concurrent writers never lose each other's changes. The file is replaced atomically, keeping
    // its mode and owner (a new file gets 0644). When `edit` returns false nothing is written and its reason is
    // passed on in `error`.
    using Edit = std::function<bool(IniFile& file, std::string& error)>;
    static bool update(const std::string& path, const Edit& edit, std::string* error = nullptr);

private:
    struct Entry {
        std::u16string name;
        std::u16string value; // trimmed, quotes not yet removed
        size_t line;
    };
    struct Section {
        std::u16string name;
        size_t header;
        size_t lastLine; // last line that belongs to it: its header, a key, or a line without "="
        std::vector<Entry> entries;
    };

    void reindex();
    const Section* findSection(std::u16string_view name) const;
    const Entry* findEntry(std::u16string_view section, std::u16string_view key) const;

    std::vector<std::u16string> lines_;
    std::vector<Section> sections_;
};

} // namespace platform
