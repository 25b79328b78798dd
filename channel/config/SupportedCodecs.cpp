/*
 * Builds the engine's codec list and reorders a configured list against it. cmnMergeCodecs takes
 * the supported list from cmnGetSupportedCodecs and splits both lists with splitCodecList.
 */
#include "channel/config/SupportedCodecs.h"

#include "common/AsciiText.h"
#include "common/CodecNameSource.h"

#include <vector>

namespace {

constexpr size_t kMaxListChars = 511; // a list and its terminator fit in 512 characters

// The names of a list up to its first empty one.
std::vector<std::string> splitCodecList(std::string_view list)
{
    std::vector<std::string> names;
    while (!list.empty()) {
        const size_t end = list.find(';');
        const std::string_view name = list.substr(0, end);
        // An empty name ends the list: "PCMU;;GSM;" yields only PCMU. A last name without ';' is
        // still kept.
        if (name.empty()) break;
        names.emplace_back(name);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return names;
}

} // namespace

void cmnGetSupportedCodecs(std::string& codecs)
{
    codecs.clear();
    for (const std::string& raw : codec_names::supported()) {
        const std::string_view name = common::trimAsciiSpace(raw);
        if (common::equalsNoCaseAscii(name, "G729")) continue;
        codecs.append(name).append(";");
    }
    codecs = common::upperCaseAscii(std::move(codecs));
    // A list that is too long is cleared rather than cut, so a partial name is never returned.
    if (codecs.size() > kMaxListChars) codecs.clear();
}

void cmnMergeCodecs(std::string& codecs)
{
    std::string supportedList;
    cmnGetSupportedCodecs(supportedList);
    std::vector<CODECINFO> supported;
    for (std::string& name : splitCodecList(supportedList)) supported.push_back({std::move(name), false});
    const std::vector<std::string> configured = splitCodecList(common::upperCaseAscii(codecs));

    codecs.clear();
    for (const std::string& name : configured) {
        for (CODECINFO& entry : supported) {
            // used lets each supported codec appear once. With supported PCMU, PCMA, GSM, the
            // configured list "gsm;pcmu;gsm;foo" gives "GSM;PCMU;PCMA;".
            if (!entry.used && entry.name == name) {
                entry.used = true;
                codecs.append(name).append(";");
            }
        }
    }
    for (const CODECINFO& entry : supported) {
        if (!entry.used) codecs.append(entry.name).append(";");
    }
}
