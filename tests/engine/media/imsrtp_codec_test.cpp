/*
 * Tests the shared IMSRTPCodec behaviour through AcceptingCodec, a stub whose only logic is an
 * Init that counts its calls and returns a settable answer. The tests check the defaults before
 * any format and which keys SetParams takes from a format list. They also check that SetParams
 * calls Init only when the name matches and passes on Init's answer, how IsTheSame compares two
 * codecs, and that copying carries the settings. An A-law G711Codec shows a built-in codec
 * refusing rates other than 8000 and non-empty format parameters.
 */
#include "engine/media/G711Codec.h"
#include "engine/media/IMSRTPCodec.h"

#include "common/MTReferencedTypeBase.h"
#include "support/CodecTestFormats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using MTObjects::THolder;

// A codec that accepts every format, to see what SetParams itself takes from the list.
class AcceptingCodec : public IMSRTPCodec {
public:
    // The name pointer is stored, not copied, so the string must outlive the codec; the tests pass
    // literals.
    explicit AcceptingCodec(const char* codecName = "OPUSX") : name(codecName) {}
    bool IsObjectValid() const override { return true; }
    int GetEncodedLength(const void*, int) override { return 0; }
    int GetDecodedLength(const void*, int) override { return 0; }
    int Encode(const short*, int, unsigned char*, int*) override { return encodeFailed; }
    int Decode(const unsigned char*, int, short*, int*) override { return decodeFailed; }
    const char* GetName() override { return name; }
    // Counts its calls so tests can see whether SetParams reached Init.
    bool Init(_tag_HSLPARAMLIST) override
    {
        ++initCalls;
        return initResult;
    }

    int initCalls = 0;
    bool initResult = true;

private:
    const char* name;
};

// When the defaults are used, the tests expect the codec's rate to stay at 8000 and its parameters
// to stay empty.
SL::ParamListHolder Format(const char* name, int payloadId, int rate = -1, const char* fmtp = nullptr)
{
    return CodecFormat(name, payloadId, rate, fmtp);
}

TEST(IMSRTPCodec, DefaultsBeforeAnyFormat)
{
    THolder<AcceptingCodec> codec(new AcceptingCodec());
    // 128 is what the alias and payload type read before anything sets them.
    EXPECT_EQ(codec->GetAliasID(), 128);
    EXPECT_EQ(codec->GetPayLoadID(), 128);
    EXPECT_EQ(codec->SampleRate(), 8000);
    EXPECT_EQ(codec->getFmtp(), "");
    EXPECT_EQ(codec->MinPacketTime(), 1);
    EXPECT_EQ(codec->MaxPacketTime(), 60);
    codec->SetAliasID(101);
    EXPECT_EQ(codec->GetAliasID(), 101);
}

TEST(IMSRTPCodec, SetParamsTakesTheCommonKeys)
{
    // 300 characters, more than the 255 that SetParams keeps.
    const std::string longFmtp(300, 'm');
    struct Case {
        const char* name;
        SL::ParamListHolder format;
        bool accepted;
        int payloadId;
        int rate;
        std::string fmtp;
    };
    // The name is matched against GetName without regard to case. A mismatched or missing name is
    // refused before Init runs and leaves every default in place. Long parameters are cut to their
    // first 255 characters.
    const Case cases[] = {
        {"full format", Format("OPUSX", 111, 48000, "stereo=1"), true, 111, 48000, "stereo=1"},
        {"name in another case", Format("opusx", 112, 16000), true, 112, 16000, ""},
        {"rate absent keeps 8000", Format("OPUSX", 113), true, 113, 8000, ""},
        {"long parameters are cut to 255", Format("OPUSX", 114, 8000, longFmtp.c_str()), true, 114, 8000,
         std::string(255, 'm')},
        {"other codec's name", Format("PCMU", 0, 16000, "x"), false, 128, 8000, ""},
        {"no name", Format(nullptr, 0, 16000, "x"), false, 128, 8000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THolder<AcceptingCodec> codec(new AcceptingCodec());
        EXPECT_EQ(codec->SetParams(c.format), c.accepted);
        EXPECT_EQ(codec->initCalls, c.accepted ? 1 : 0);
        EXPECT_EQ(codec->GetPayLoadID(), c.payloadId);
        EXPECT_EQ(codec->SampleRate(), c.rate);
        EXPECT_EQ(codec->getFmtp(), c.fmtp);
        EXPECT_EQ(codec->GetAliasID(), 128); // the call, not the format, sets the alias
    }
}

TEST(IMSRTPCodec, SetParamsAnswersWhatInitAnswers)
{
    THolder<AcceptingCodec> codec(new AcceptingCodec());
    codec->initResult = false;
    EXPECT_FALSE(codec->SetParams(Format("OPUSX", 99, 8000)));
    // Init runs once even though it fails, so the refusal comes from Init and not from the name
    // check.
    EXPECT_EQ(codec->initCalls, 1);
}

TEST(IMSRTPCodec, BuiltinCodecsRefuseOtherRatesAndFormatParameters)
{
    struct Case {
        const char* name;
        SL::ParamListHolder format;
        bool accepted;
    };
    // Any payload type and a lower-case name are accepted. Only a rate other than 8000 or
    // non-empty parameters are refused; an empty parameter string counts as none.
    const Case cases[] = {
        {"8000 Hz", Format("PCMA", 8, 8000), true},
        {"no rate given", Format("PCMA", 8), true},
        {"dynamic payload type", Format("pcma", 120, 8000), true},
        {"16000 Hz", Format("PCMA", 8, 16000), false},
        {"format parameters", Format("PCMA", 8, 8000, "annexb=no"), false},
        {"empty format parameters", Format("PCMA", 8, 8000, ""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THolder<G711Codec> codec(new G711Codec());
        codec->SetLaw(G711Codec::aLaw);
        EXPECT_EQ(codec->SetParams(c.format), c.accepted);
    }
}

TEST(IMSRTPCodec, IsTheSameComparesNameRateAndParameters)
{
    // Each codec must accept its own format, so a failure here points at SetParams rather than
    // IsTheSame.
    auto make = [](const char* name, const char* formatName, int rate, const char* fmtp) {
        THolder<AcceptingCodec> codec(new AcceptingCodec(name));
        EXPECT_TRUE(codec->SetParams(Format(formatName, 96, rate, fmtp)));
        return codec;
    };
    auto base = make("OPUSX", "OPUSX", 48000, "Stereo=1");
    struct Case {
        const char* name;
        THolder<IMSRTPCodec> other;
        bool same;
    };
    // Names and parameters compare without regard to case, but the rate and the parameter text
    // must match; an empty holder is never the same.
    const Case cases[] = {
        {"identical", make("OPUSX", "OPUSX", 48000, "Stereo=1"), true},
        {"case differs", make("opusx", "OPUSX", 48000, "stereo=1"), true},
        {"rate differs", make("OPUSX", "OPUSX", 16000, "Stereo=1"), false},
        {"parameters differ", make("OPUSX", "OPUSX", 48000, "stereo=0"), false},
        {"name differs", make("SPEEX", "SPEEX", 48000, "Stereo=1"), false},
        {"no codec", THolder<IMSRTPCodec>(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base->IsTheSame(c.other), c.same);
    }
}

TEST(IMSRTPCodec, CopyTakesTheCodecSettings)
{
    THolder<AcceptingCodec> source(new AcceptingCodec());
    ASSERT_TRUE(source->SetParams(Format("OPUSX", 111, 48000, "stereo=1")));
    source->SetAliasID(101);
    THolder<AcceptingCodec> copy(new AcceptingCodec(*source));
    EXPECT_EQ(copy->GetAliasID(), 101);
    EXPECT_EQ(copy->GetPayLoadID(), 111);
    EXPECT_EQ(copy->SampleRate(), 48000);
    EXPECT_EQ(copy->getFmtp(), "stereo=1");

    THolder<AcceptingCodec> target(new AcceptingCodec());
    *target = *source;
    // The holder is converted to the base type that IsTheSame takes.
    EXPECT_TRUE(target->IsTheSame(THolder<IMSRTPCodec>(source)));
    EXPECT_EQ(target->GetAliasID(), 101);
}

} // namespace
