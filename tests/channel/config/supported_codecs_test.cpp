/*
 * Tests two functions on codec lists, written as names each followed by ';'. cmnGetSupportedCodecs
 * overwrites its argument with the built-in list. cmnMergeCodecs rewrites a list in place: it
 * upper-cases known names, drops unknown names and repeats, stops at the first empty name, and
 * then appends the built-in codecs that are still missing.
 */
#include "channel/config/SupportedCodecs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SupportedCodecs, BuiltInCodecsInFactoryOrder)
{
    // Whatever the string held before is replaced, not appended to.
    std::string codecs = "left over";
    cmnGetSupportedCodecs(codecs);
    EXPECT_EQ(codecs, "PCMU;PCMA;GSM;");
}

TEST(SupportedCodecs, MergeKeepsConfiguredOrderThenTheRest)
{
    struct Case {
        const char* configured;
        const char* merged;
    };
    const std::vector<Case> cases = {
        {"gsm;pcmu", "GSM;PCMU;PCMA;"},
        {"G729;PCMU;", "PCMU;PCMA;GSM;"},
        {"PCMU;;GSM;", "PCMU;PCMA;GSM;"},
        {";GSM;", "PCMU;PCMA;GSM;"},
        {"", "PCMU;PCMA;GSM;"},
        {"PCMA;PCMA;pcma;GSM", "PCMA;GSM;PCMU;"},
        {"GSM;PCMA;PCMU;", "GSM;PCMA;PCMU;"},
        {" GSM;PCMA", "PCMA;PCMU;GSM;"}, // a blank is part of the name
        {"SPEEX;ILBC;", "PCMU;PCMA;GSM;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        std::string codecs = c.configured;
        cmnMergeCodecs(codecs);
        EXPECT_EQ(codecs, c.merged);
    }
}

} // namespace
