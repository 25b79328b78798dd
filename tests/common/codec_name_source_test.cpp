#include "common/CodecNameSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> PluginNames()
{
    return {"PCMU", "PCMA", "GSM", "L8TEST"};
}

// A process that loads no codec plug-in (the monitor) has the built-in names; once the engine installs
// its factory as the source, the names are the source's.
TEST(CodecNameSource, BuiltinNamesUntilASourceIsInstalled)
{
    EXPECT_EQ(codec_names::supported(), (std::vector<std::string>{"PCMU", "PCMA", "GSM"}));
    codec_names::installSource(&PluginNames);
    EXPECT_EQ(codec_names::supported(), PluginNames());
    codec_names::installSource(nullptr);
    EXPECT_EQ(codec_names::supported(), (std::vector<std::string>{"PCMU", "PCMA", "GSM"}));
}

} // namespace
