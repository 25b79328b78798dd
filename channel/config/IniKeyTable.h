#pragma once

#include "channel/config/IniSection.h"
#include "common/AsciiText.h"

#include <algorithm>
#include <climits>
#include <span>
#include <string>

// One key of a section's table: its name, the members it fills, how it is read, written and compared, and
// its default. One table per section drives the section's load, save, comparison and copy, so that the four
// cannot drift apart.
template <class Values>
struct IniKey {
    enum Kind {
        Text,      // compared without regard to case
        ExactText, // compared exactly
        Secret,    // stored encoded, compared exactly
        Number,    // written "%d", read by the _wtoi rules and kept inside [min, max]
        Flag,      // written 1 or 0, any number but 0 reads as true
        Fixed,     // always written as its default, never read into a member
    };

    const char* name;
    Kind kind;
    std::string Values::*text = nullptr;
    int Values::*number = nullptr;
    bool Values::*flag = nullptr; // a Flag's value, or a second member another kind fills beside its own
    const char* textDefault = "";
    int numberDefault = 0;
    int min = INT_MIN;
    int max = INT_MAX;
    // A key whose text is not its member's plain form: how it is read, and the text written.
    void (*readAs)(const CIniSection& section, Values& values) = nullptr;
    std::string (*writtenAs)(const Values& values) = nullptr;
};

// Reads every key of `keys` in order from `section` into `values`.
template <class Values>
void readIniKeys(const CIniSection& section, Values& values, std::span<const IniKey<Values>> keys)
{
    using Key = IniKey<Values>;
    for (const Key& key : keys) {
        if (key.readAs) {
            key.readAs(section, values);
            continue;
        }
        switch (key.kind) {
        case Key::Text:
        case Key::ExactText: section.readString(key.name, values.*key.text, key.textDefault); break;
        case Key::Secret: section.readSecret(key.name, values.*key.text); break;
        case Key::Number:
            section.readInt(key.name, values.*key.number, key.numberDefault);
            values.*key.number = std::clamp(values.*key.number, key.min, key.max);
            break;
        case Key::Flag: section.readBool(key.name, values.*key.flag, key.numberDefault != 0); break;
        case Key::Fixed: break;
        }
    }
}

// Writes every key of `keys` in order into `file`, the content of the section's file during one locked update;
// false, with the reason in `error`, at the first key that cannot be written.
template <class Values>
bool writeIniKeys(const CIniSection& section, platform::IniFile& file, const Values& values,
                  std::span<const IniKey<Values>> keys, std::string& error)
{
    using Key = IniKey<Values>;
    for (const Key& key : keys) {
        bool written = false;
        if (key.writtenAs) {
            written = section.writeString(file, key.name, key.writtenAs(values), error);
        } else {
            switch (key.kind) {
            case Key::Text:
            case Key::ExactText: written = section.writeString(file, key.name, values.*key.text, error); break;
            case Key::Secret: written = section.writeSecret(file, key.name, values.*key.text, error); break;
            case Key::Number: written = section.writeInt(file, key.name, values.*key.number, error); break;
            case Key::Flag: written = section.writeInt(file, key.name, values.*key.flag ? 1 : 0, error); break;
            case Key::Fixed: written = section.writeString(file, key.name, key.textDefault, error); break;
            }
        }
        if (!written) return false;
    }
    return true;
}

// Whether every member the keys fill is the same in `a` and `b`.
template <class Values>
bool equalIniKeys(const Values& a, const Values& b, std::span<const IniKey<Values>> keys)
{
    using Key = IniKey<Values>;
    for (const Key& key : keys) {
        if (key.text) {
            const bool same = key.kind == Key::Text ? common::equalsNoCaseAscii(a.*key.text, b.*key.text)
                                                    : a.*key.text == b.*key.text;
            if (!same) return false;
        }
        if (key.number && a.*key.number != b.*key.number) return false;
        if (key.flag && a.*key.flag != b.*key.flag) return false;
    }
    return true;
}

// Takes every member the keys fill from `from`.
template <class Values>
void copyIniKeys(Values& to, const Values& from, std::span<const IniKey<Values>> keys)
{
    for (const IniKey<Values>& key : keys) {
        if (key.text) to.*key.text = from.*key.text;
        if (key.number) to.*key.number = from.*key.number;
        if (key.flag) to.*key.flag = from.*key.flag;
    }
}
