#include "engine/media/CodecFactory.h"

#include "common/MTReferencedTypeBase.h"
#include "support/CodecTestFormats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using MTObjects::THolder;

// Calls race to build the process's factory, then share it: lists read without a lock, codecs made
// under the loader map's lock, each thread coding with its own objects. The only test of this
// program that builds the process's factory.
TEST(CodecFactoryThreads, FirstUseFromManyThreadsSharesOneFactory)
{
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmar-codec-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const fs::path before = fs::current_path();
    fs::current_path(folder); // no "codec" folder here: the built-in codecs only

    constexpr int threadCount = 8;
    std::atomic<int> ready{0};
    std::vector<IMSRTPCodecFactory*> seen(threadCount, nullptr);
    std::vector<std::string> failures(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threadCount)
                std::this_thread::yield();
            THolder<IMSRTPCodecFactory> factory = GetCodecFactory();
            seen[static_cast<std::size_t>(t)] = factory.Get();
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < GetCodecFormatCount(); ++i) {
                    SL::ParamListHolder format;
                    factory->GetFormat(&format, i);
                    THolder<IMSRTPCodec> codec;
                    factory->CreateCodec(&codec, format);
                    short pcm[160] = {static_cast<short>(round * 100 + t)};
                    unsigned char payload[160];
                    int outBytes = sizeof payload;
                    if (codec.IsNullOrInvalid() || codec->Encode(pcm, sizeof pcm, payload, &outBytes) != 0)
                        failures[static_cast<std::size_t>(t)] = GetCodecFormatName(i);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    fs::current_path(before);
    fs::remove_all(folder);

    for (int t = 0; t < threadCount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]);
        EXPECT_EQ(failures[static_cast<std::size_t>(t)], "");
    }
    EXPECT_EQ(ListedCodecFormats(*GetCodecFactory()),
              (std::vector<std::string>{"PCMU/0/8000", "PCMA/8/8000", "GSM/3/8000"}));
}

} // namespace
