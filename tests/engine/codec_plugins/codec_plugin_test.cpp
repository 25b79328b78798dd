#include "channel/config/SupportedCodecs.h"
#include "engine/media/CodecFactory.h"
#include "engine/media/IMSRTPCodecFactoryImpl.h"
#include "engine/media/MSDLLCodecLoader.h"

#include "common/MTReferencedTypeBase.h"
#include "support/CodecTestFormats.h"
#include "support/ForkedChild.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// This program holds the core objects and exports their public symbols; a plug-in it loads brings
// libVelmarTolvaneCore.so in beside them, and binds to the program's definitions. AddressSanitizer
// sees the exported data twice and would call that an ODR violation, so its check is off here.
extern "C" const char* __asan_default_options()
{
    return "detect_odr_violation=0";
}

namespace {

namespace fs = std::filesystem;
using MTObjects::THolder;

constexpr int pluginMaxPacketTime = 40; // TestPluginCodec's; the built-in codecs answer 60

fs::path PluginFile(const std::string& plugin)
{
    return fs::path(VT_TEST_CODEC_PLUGIN_DIR) / (plugin + ".so");
}

// What goes into the "codec" folder: a built test plug-in under a file name, a text file, a folder
// or a named pipe.
struct Entry {
    enum Kind { library, text, folder, pipe } kind;
    std::string fileName;
    std::string plugin = {}; // the built test plug-in, for Entry::library
};

Entry Plugin(const std::string& plugin, std::string fileName = {})
{
    return {Entry::library, fileName.empty() ? plugin + ".so" : std::move(fileName), plugin};
}

void Populate(const fs::path& codecFolder, const std::vector<Entry>& entries)
{
    fs::create_directories(codecFolder);
    for (const Entry& entry : entries) {
        const fs::path target = codecFolder / entry.fileName;
        switch (entry.kind) {
        case Entry::library:
            fs::copy_file(PluginFile(entry.plugin), target);
            break;
        case Entry::text:
            vt_test::writeFileBytes(target, "not a shared library\n");
            break;
        case Entry::folder:
            fs::create_directory(target);
            break;
        case Entry::pipe:
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            break;
        }
    }
}

// "builtin", "plugin" or "none": who made the codec for this name.
std::string CodecMaker(IMSRTPCodecFactory& factory, const char* name, int rate)
{
    THolder<IMSRTPCodec> codec;
    factory.CreateCodec(&codec, CodecFormat(name, 96, rate));
    if (codec.IsNullOrInvalid())
        return "none";
    return codec->MaxPacketTime() == pluginMaxPacketTime ? "plugin" : "builtin";
}

const std::vector<std::string> builtinFormats = {"PCMU/0/8000", "PCMA/8/8000", "GSM/3/8000"};

std::vector<std::string> WithBuiltins(std::vector<std::string> pluginFormats)
{
    std::vector<std::string> all = builtinFormats;
    all.insert(all.end(), pluginFormats.begin(), pluginFormats.end());
    return all;
}

TEST(CodecPlugins, FolderCases)
{
    struct Maker {
        const char* name;
        int rate;
        const char* maker;
    };
    struct Case {
        const char* name;
        bool createFolder;
        std::vector<Entry> entries;
        std::vector<std::string> formats;
        std::vector<Maker> makers;
    };
    const std::vector<Case> cases = {
        {"no codec folder", false, {}, builtinFormats, {{"PCMU", 8000, "builtin"}, {"GSM", 8000, "builtin"}}},
        {"empty codec folder", true, {}, builtinFormats, {{"PCMA", 8000, "builtin"}}},
        {"plug-in takes over PCMU by name in lower case",
         true,
         {Plugin("override_pcmu")},
         WithBuiltins({"pcmu/0/8000"}),
         {{"PCMU", 8000, "plugin"}, {"pcmu", 8000, "plugin"}, {"PCMA", 8000, "builtin"}, {"GSM", 8000, "builtin"}}},
        {"G729 format left out, library known by its next format",
         true,
         {Plugin("g729_first")},
         WithBuiltins({"L8TEST/96/8000"}),
         {{"L8TEST", 8000, "plugin"}, {"G729", 8000, "none"}}},
        {"every format listed, codecs only under the first name",
         true,
         {Plugin("two_formats")},
         WithBuiltins({"TESTA/97/8000", "TESTB/98/16000", "gsm/3/8000"}),
         {{"TESTA", 8000, "plugin"}, {"testa", 8000, "plugin"}, {"TESTB", 16000, "none"}, {"GSM", 8000, "builtin"}}},
        {"library missing an export", true, {Plugin("missing_export")}, builtinFormats, {{"MISSING", 8000, "none"}}},
        {"file that is not a library", true, {{Entry::text, "broken.so"}}, builtinFormats, {{"PCMU", 8000, "builtin"}}},
        {"library with only unusable formats",
         true,
         {Plugin("invalid_formats")},
         builtinFormats,
         {{"BROKEN", 8000, "none"}, {"G729", 8000, "none"}}},
        {"library that cannot create its codec", true, {Plugin("null_codec")}, WithBuiltins({"NOCODEC/100/8000"}),
         {{"NOCODEC", 8000, "none"}}},
        {"only .so files, in name order, folders and pipes skipped",
         true,
         {Plugin("two_formats", "b.so"), Plugin("g729_first", "a.so"), Plugin("override_pcmu", "c.so.disabled"),
          Plugin("override_pcmu", "readme.txt"), {Entry::folder, "d.so"}, {Entry::text, "0.so"}, {Entry::pipe, "e.so"}},
         WithBuiltins({"L8TEST/96/8000", "TESTA/97/8000", "TESTB/98/16000", "gsm/3/8000"}),
         {{"PCMU", 8000, "builtin"}, {"L8TEST", 8000, "plugin"}, {"TESTA", 8000, "plugin"}}},
        {"every library with the name is listed",
         true,
         {Plugin("override_pcmu", "a.so"), Plugin("override_pcmu", "b.so")},
         WithBuiltins({"pcmu/0/8000", "pcmu/0/8000"}),
         {{"PCMU", 8000, "plugin"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt_test::TempFolder temp;
        const fs::path codecFolder = fs::path(temp.path()) / "codec";
        if (c.createFolder)
            Populate(codecFolder, c.entries);
        THolder<IMSRTPCodecFactory> factory(new IMSRTPCodecFactoryImpl(codecFolder.string()));
        EXPECT_EQ(ListedCodecFormats(*factory), c.formats);
        for (const Maker& m : c.makers) {
            SCOPED_TRACE(m.name);
            EXPECT_EQ(CodecMaker(*factory, m.name, m.rate), m.maker);
        }
    }
}

// How many codec objects of a loaded plug-in are alive; -1 when the library is not loaded. The
// library is only looked up, never loaded or pinned by the test itself.
int LiveCodecsOf(const fs::path& file)
{
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return -1;
    auto* liveCodecs = reinterpret_cast<int (*)()>(::dlsym(handle, "TestPluginLiveCodecs"));
    const int live = liveCodecs ? liveCodecs() : -2;
    ::dlclose(handle);
    return live;
}

TEST(CodecPlugins, LaterLibraryReplacesEarlierUnderTheSameName)
{
    vt_test::TempFolder temp;
    const fs::path codecFolder = fs::path(temp.path()) / "codec";
    Populate(codecFolder, {Plugin("override_pcmu", "a.so"), Plugin("override_pcmu", "b.so")});
    THolder<IMSRTPCodecFactory> factory(new IMSRTPCodecFactoryImpl(codecFolder.string()));

    THolder<IMSRTPCodec> codec;
    factory->CreateCodec(&codec, CodecFormat("PCMU", 0));
    ASSERT_FALSE(codec.IsNullOrInvalid());
    EXPECT_EQ(LiveCodecsOf(codecFolder / "a.so"), 0);
    EXPECT_EQ(LiveCodecsOf(codecFolder / "b.so"), 1);
}

TEST(CodecPlugins, CodecOutlivesFactoryAndIsDeletedByItsLibrary)
{
    vt_test::TempFolder temp;
    const fs::path codecFolder = fs::path(temp.path()) / "codec";
    Populate(codecFolder, {Plugin("two_formats")});
    THolder<IMSRTPCodecFactory> factory(new IMSRTPCodecFactoryImpl(codecFolder.string()));

    THolder<IMSRTPCodec> codec;
    factory->CreateCodec(&codec, CodecFormat("TESTA", 97, 8000, "mode=1"));
    ASSERT_FALSE(codec.IsNullOrInvalid());
    EXPECT_EQ(codec->getFmtp(), "mode=1");
    EXPECT_EQ(codec->GetPayLoadID(), 97);

    const fs::path library = codecFolder / "two_formats.so";
    EXPECT_EQ(LiveCodecsOf(library), 1);
    factory = THolder<IMSRTPCodecFactory>(); // the loader goes and closes its library

    // The codec's code stays mapped for as long as the process runs.
    EXPECT_EQ(LiveCodecsOf(library), 1);

    const short pcm[4] = {0x1234, -0x1234, 0x7FFF, 0};
    unsigned char payload[4] = {};
    int outBytes = sizeof payload;
    ASSERT_EQ(codec->Encode(pcm, sizeof pcm, payload, &outBytes), 0);
    EXPECT_EQ(outBytes, 4);
    EXPECT_EQ(payload[0], 0x12);
    codec = THolder<IMSRTPCodec>();
    EXPECT_EQ(LiveCodecsOf(library), 0);
}

TEST(CodecPlugins, RefusedLibrariesSayWhy)
{
    vt_test::TempFolder temp;
    Populate(temp.path(), {Plugin("missing_export"), {Entry::text, "broken.so"}, Plugin("two_formats")});
    struct Case {
        const char* name;
        fs::path file;
        bool valid;
        const char* refusal; // expected within the refusal text
    };
    const Case cases[] = {
        {"missing export", fs::path(temp.path()) / "missing_export.so", false, "GetFormatInfo"},
        {"not a library", fs::path(temp.path()) / "broken.so", false, "broken.so"},
        {"absent file", fs::path(temp.path()) / "absent.so", false, "absent.so"},
        {"complete library", fs::path(temp.path()) / "two_formats.so", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THolder<MSDLLCodecLoader> loader(new MSDLLCodecLoader(c.file.string()));
        EXPECT_EQ(loader->IsObjectValid(), c.valid);
        EXPECT_NE(loader->Refusal().find(c.refusal), std::string::npos) << loader->Refusal();
        EXPECT_EQ(loader->GetNumberOfFormats(), c.valid ? 3 : (c.file.filename() == "missing_export.so" ? 1 : 0));
    }
}

// The process's factory searches the folder set before its first use, once; never the current
// directory. This is the only test of this program that builds it (the first case in a child of its own).
TEST(CodecPlugins, ProcessFactorySearchesOnlyTheFolderSetForItOnce)
{
    vt_test::TempFolder temp;
    Populate(fs::path(temp.path()) / "codec", {Plugin("g729_first")});
    vt_test::TempFolder other;
    Populate(fs::path(other.path()) / "codec", {Plugin("two_formats")});
    const fs::path before = fs::current_path();

    // A program that sets no folder (the monitor) loads nothing from where it was started.
    ForkedChild unset([&](const ForkedChild::Output&) {
        fs::current_path(temp.path());
        return GetCodecFormatCount();
    });
    EXPECT_EQ(unset.wait(), 3);

    fs::current_path(other.path());
    SetCodecPluginFolder((fs::path(temp.path()) / "codec").string());
    THolder<IMSRTPCodecFactory> factory = GetCodecFactory();
    SetCodecPluginFolder((fs::path(other.path()) / "codec").string());
    THolder<IMSRTPCodecFactory> again = GetCodecFactory();
    fs::current_path(before);

    ASSERT_FALSE(factory.IsNullOrInvalid());
    EXPECT_EQ(factory.Get(), again.Get());
    EXPECT_EQ(ListedCodecFormats(*factory), WithBuiltins({"L8TEST/96/8000"}));
    ASSERT_EQ(GetCodecFormatCount(), 4);
    std::vector<std::string> names;
    for (int i = -1; i <= GetCodecFormatCount(); ++i)
        names.push_back(GetCodecFormatName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"", "PCMU", "PCMA", "GSM", "L8TEST", ""}));

    // The configuration's supported list is the factory's, plug-ins included.
    std::string supported;
    cmnGetSupportedCodecs(supported);
    EXPECT_EQ(supported, "PCMU;PCMA;GSM;L8TEST;");
}

} // namespace
