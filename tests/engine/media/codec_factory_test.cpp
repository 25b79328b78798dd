/*
 * These tests use IMSRTPCodecFactoryImpl over a folder that does not exist, so only the built-in
 * PCMU, PCMA and GSM formats are present. They check the listing order, and that an index out of
 * range clears the output. They check that listed formats are copies, which formats CreateCodec
 * and FindFormat accept, and that each created codec is a new object. They also check how usage
 * counts are kept per loader. Formats are compared as strings such as PCMU/0/8000.
 */
#include "engine/media/IMSRTPCodecFactoryImpl.h"

#include "common/CodecNameSource.h"
#include "common/MTReferencedTypeBase.h"
#include "support/CodecTestFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MTObjects::THolder;

// A factory without plug-ins: the folder does not exist.
THolder<IMSRTPCodecFactory> BuiltinFactory()
{
    return THolder<IMSRTPCodecFactory>(new IMSRTPCodecFactoryImpl("/nonexistent/velmar-codec"));
}

TEST(CodecFactory, BuiltinFormatsInDefaultOrder)
{
    auto factory = BuiltinFactory();
    EXPECT_EQ(ListedCodecFormats(*factory), (std::vector<std::string>{"PCMU/0/8000", "PCMA/8/8000", "GSM/3/8000"}));
    // -1, one past the last index, and 100 all fall outside the three formats. The holder starts
    // as a stale format, so the check proves GetFormat cleared it rather than leaving it as it
    // was.
    for (int index : {-1, 3, 100}) {
        SCOPED_TRACE(index);
        SL::ParamListHolder format = CodecFormat("stale", 1);
        factory->GetFormat(&format, index);
        EXPECT_TRUE(!format);
    }
}

// The names that the monitor reads without the codecs' code are the factory's built-ins, in its order.
TEST(CodecFactory, BuiltinNamesKnownWithoutTheCodecs)
{
    auto factory = BuiltinFactory();
    std::vector<std::string> listed;
    // The c_name of each listed format must equal codec_names::kBuiltin element by element, order
    // included.
    for (int i = 0; i < factory->GetFormatCount(); ++i) {
        SL::ParamListHolder format;
        factory->GetFormat(&format, i);
        listed.emplace_back(format.GetString("c_name"));
    }
    EXPECT_EQ(listed, std::vector<std::string>(codec_names::kBuiltin.begin(), codec_names::kBuiltin.end()));
}

TEST(CodecFactory, ListedFormatsAreCopies)
{
    auto factory = BuiltinFactory();
    SL::ParamListHolder format;
    factory->GetFormat(&format, 0);
    // Changing the returned holder must not change what the factory lists afterwards.
    format.SetString("c_name", "CHANGED");
    EXPECT_EQ(ListedCodecFormats(*factory)[0], "PCMU/0/8000");
}

TEST(CodecFactory, CreatesCodecsByNameWithTheFormatsSettings)
{
    struct Case {
        const char* name;
        SL::ParamListHolder format;
        const char* codecName; // null: no codec
        int payloadId;
        int aliasId;
    };
    // Names match in any case. A dynamic payload type is kept for PCMU while its alias stays 0,
    // but GSM reports 3 whatever was asked. A missing rate (-1) is accepted, while any other rate
    // than 8000 or any format parameter gives no codec.
    const Case cases[] = {
        {"PCMU", CodecFormat("PCMU", 0), "PCMU", 0, 0},
        {"PCMA in lower case", CodecFormat("pcma", 8), "PCMA", 8, 8},
        {"GSM", CodecFormat("GSM", 3), "GSM", 3, 3},
        {"GSM keeps payload type 3", CodecFormat("gsm", 97), "GSM", 3, 3},
        {"PCMU under a dynamic payload type", CodecFormat("PCMU", 96), "PCMU", 96, 0},
        {"PCMU without a rate", CodecFormat("PCMU", 0, -1), "PCMU", 0, 0},
        {"PCMU at 16000 Hz", CodecFormat("PCMU", 0, 16000), nullptr, 0, 0},
        {"PCMU with format parameters", CodecFormat("PCMU", 0, 8000, "annexb=no"), nullptr, 0, 0},
        {"GSM at 16000 Hz", CodecFormat("GSM", 3, 16000), nullptr, 0, 0},
        {"unknown name", CodecFormat("G722", 9), nullptr, 0, 0},
        {"G729", CodecFormat("G729", 18), nullptr, 0, 0},
        {"no name", CodecFormat(nullptr, 0), nullptr, 0, 0},
        {"no list", SL::ParamListHolder(INVALID_SL_HANDLE), nullptr, 0, 0},
    };
    auto factory = BuiltinFactory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THolder<IMSRTPCodec> codec;
        factory->CreateCodec(&codec, c.format);
        // A null codecName means the holder must stay null or invalid.
        if (!c.codecName) {
            EXPECT_TRUE(codec.IsNullOrInvalid());
            continue;
        }
        ASSERT_FALSE(codec.IsNullOrInvalid());
        EXPECT_STREQ(codec->GetName(), c.codecName);
        EXPECT_EQ(codec->GetPayLoadID(), c.payloadId);
        EXPECT_EQ(codec->GetAliasID(), c.aliasId);
        EXPECT_EQ(codec->SampleRate(), 8000);
    }
}

TEST(CodecFactory, EachCodecObjectIsNew)
{
    auto factory = BuiltinFactory();
    THolder<IMSRTPCodec> first;
    THolder<IMSRTPCodec> second;
    factory->CreateCodec(&first, CodecFormat("GSM", 3));
    factory->CreateCodec(&second, CodecFormat("GSM", 3));
    ASSERT_TRUE(first && second);
    // Two separate objects, yet IsTheSame still reports them equal.
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_TRUE(first->IsTheSame(second));
}

TEST(CodecFactory, FindFormatByNameAndRate)
{
    struct Case {
        const char* name;
        SL::ParamListHolder wanted;
        const char* found;
    };
    // The name is compared in any case and the payload type is ignored. Unlike CreateCodec, a
    // missing rate finds nothing. A miss must clear the stale holder so that it describes as
    // empty.
    const Case cases[] = {
        {"exact", CodecFormat("PCMA", 8), "PCMA/8/8000"},
        {"case and payload type do not matter", CodecFormat("gsm", 101), "GSM/3/8000"},
        {"other rate", CodecFormat("PCMU", 0, 16000), "empty"},
        {"no rate", CodecFormat("PCMU", 0, -1), "empty"},
        {"unknown name", CodecFormat("SPEEX", 97), "empty"},
        {"no name", CodecFormat(nullptr, 0), "empty"},
    };
    auto factory = BuiltinFactory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SL::ParamListHolder found = CodecFormat("stale", 1);
        factory->FindFormat(&found, c.wanted);
        EXPECT_EQ(DescribeCodecFormat(found), c.found);
    }
}

TEST(CodecFactory, UsageCountsByLoader)
{
    auto factory = BuiltinFactory();
    // Names are matched in any case, so pcmu and PCMU both count on PCMU, giving 2. GSM up then
    // down gives 0. PCMA decremented from nothing gives -1, so counts can go below zero.
    factory->IncrementUsage("pcmu");
    factory->IncrementUsage("PCMU");
    factory->IncrementUsage("GSM");
    factory->DecrementUsage("GSM");
    factory->DecrementUsage("PCMA");
    factory->IncrementUsage("SPEEX"); // no such loader: nothing happens

    SL::ParamListHolder usage;
    factory->GetUsage(&usage);
    std::vector<std::string> listed;
    // Each key from GetFirst/GetNext is paired with its Int32 count.
    for (const char* key = usage.GetFirst(); key; key = usage.GetNext(key))
        listed.push_back(std::string(key) + "=" + std::to_string(usage.GetInt32(key)));
    // Loaders in key order.
    EXPECT_EQ(listed, (std::vector<std::string>{"GSM=0", "PCMA=-1", "PCMU=2"}));
}

} // namespace
