/*
 * Tests SL::ParamListHolder, which holds a keyed list of text and int32 values through an SL
 * handle. A default holder has no list until NewList is called. Copies, moves and holders built
 * from a handle share one list, and a write to a shared list goes to a private copy, so no other
 * holder or duplicated handle sees it. SLDuplicateHandle gives an owned handle that keeps the list
 * alive after its holder is gone, and SLCloseHandle releases it. The last test runs copies, reads
 * and writes on eight threads at once.
 */
#include "engine/sl/ParamListHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using SL::ParamListHolder;

// NewList must come first: without a list, every write fails with SL_ERROR_INVALID_HANDLE. The
// four keys are set in the order KeysOf reports them.
ParamListHolder MakeFormat(const char* name, int payloadId)
{
    ParamListHolder format;
    format.NewList();
    format.SetString("c_name", name);
    format.SetInt32("c_payload_id", payloadId);
    format.SetInt32("c_srate", 8000);
    format.SetString("c_fmtp", "");
    return format;
}

// GetNext takes the previous key's text and returns the key that follows, or null after the last,
// which ends the walk.
std::vector<std::string> KeysOf(const ParamListHolder& list)
{
    std::vector<std::string> keys;
    for (const char* key = list.GetFirst(); key; key = list.GetNext(key))
        keys.emplace_back(key);
    return keys;
}

TEST(ParamList, ValuesByKeyAndType)
{
    ParamListHolder list = MakeFormat("PCMU", 0);
    list.SetString("mode", "30");

    struct Case {
        const char* key;
        const char* text;   // expected GetString, null for none
        std::int32_t number; // expected GetInt32
        bool exists;
    };
    // GetInt32 gives -1 when the key is absent or holds text, and GetString gives null when the
    // key holds a number. A c_payload_id of 0 tells a real zero apart from -1.
    const Case cases[] = {
        {"c_name", "PCMU", -1, true},
        {"c_payload_id", nullptr, 0, true},
        {"c_srate", nullptr, 8000, true},
        {"c_fmtp", "", -1, true},
        {"mode", "30", -1, true}, // a text that looks like a number stays a text
        {"C_NAME", nullptr, -1, false}, // keys are matched exactly as written
        {"c_name ", nullptr, -1, false},
        {"absent", nullptr, -1, false},
        {"", nullptr, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const char* text = list.GetString(c.key);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
        EXPECT_EQ(list.GetInt32(c.key), c.number);
        EXPECT_EQ(list.Exists(c.key), c.exists);
    }
}

TEST(ParamList, KeysInFirstSetOrderAndReplacementKeepsPosition)
{
    ParamListHolder list = MakeFormat("GSM", 3);
    list.SetInt32("c_payload_id", 97);
    list.SetString("c_srate", "16000"); // a replaced value may change its type
    list.SetString("extra", "x");

    EXPECT_EQ(KeysOf(list), (std::vector<std::string>{"c_name", "c_payload_id", "c_srate", "c_fmtp", "extra"}));
    EXPECT_EQ(list.GetInt32("c_payload_id"), 97);
    EXPECT_STREQ(list.GetString("c_srate"), "16000");
    // Once the value is replaced by text, the key reads as -1 through GetInt32.
    EXPECT_EQ(list.GetInt32("c_srate"), -1);
    // GetNext gives null after the last key, for a key not in the list, and for null.
    EXPECT_EQ(list.GetNext("extra"), nullptr);
    EXPECT_EQ(list.GetNext("not there"), nullptr);
    EXPECT_EQ(list.GetNext(nullptr), nullptr);
}

TEST(ParamList, EmptyHolderAndBadArguments)
{
    struct Case {
        const char* name;
        ParamListHolder holder;
    };
    // A default holder and one built from INVALID_SL_HANDLE are both empty and must behave alike.
    Case cases[] = {{"default", ParamListHolder()}, {"from invalid handle", ParamListHolder(INVALID_SL_HANDLE)}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(!c.holder);
        EXPECT_EQ(static_cast<_tag_HSLPARAMLIST>(c.holder), INVALID_SL_HANDLE);
        EXPECT_EQ(c.holder.SetString("k", "v"), SL_ERROR_INVALID_HANDLE);
        EXPECT_EQ(c.holder.SetInt32("k", 1), SL_ERROR_INVALID_HANDLE);
        EXPECT_EQ(c.holder.GetString("k"), nullptr);
        EXPECT_EQ(c.holder.GetInt32("k"), -1);
        EXPECT_FALSE(c.holder.Exists("k"));
        EXPECT_EQ(c.holder.GetFirst(), nullptr);

        // NewList gives either holder a fresh empty list; from here on, only bad arguments are
        // refused.
        c.holder.NewList();
        EXPECT_FALSE(!c.holder);
        EXPECT_EQ(c.holder.GetFirst(), nullptr);
        EXPECT_EQ(c.holder.SetString(nullptr, "v"), SL_ERROR_INVALID_ARG);
        EXPECT_EQ(c.holder.SetString("k", nullptr), SL_ERROR_INVALID_ARG);
        EXPECT_EQ(c.holder.SetInt32(nullptr, 1), SL_ERROR_INVALID_ARG);
        EXPECT_EQ(c.holder.GetFirst(), nullptr) << "a refused write adds nothing";
        EXPECT_EQ(c.holder.SetString("k", "v"), SL_OK);
        EXPECT_EQ(c.holder.GetString(nullptr), nullptr);
        EXPECT_FALSE(c.holder.Exists(nullptr));
    }
    // Closing INVALID_SL_HANDLE is accepted, and duplicating it returns it unchanged.
    SLCloseHandle(INVALID_SL_HANDLE);
    EXPECT_EQ(SLDuplicateHandle(INVALID_SL_HANDLE), INVALID_SL_HANDLE);
}

TEST(ParamList, NewListDropsTheOldContent)
{
    ParamListHolder list = MakeFormat("PCMA", 8);
    ParamListHolder copy = list;
    // NewList replaces only this holder's list; the copy keeps the old content.
    list.NewList();
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_STREQ(copy.GetString("c_name"), "PCMA");
}

// The plug-in hand-over: the plug-in builds a format, hands out an owned handle, and the loader
// takes its own holder and closes the handle.
TEST(ParamList, ListOutlivesTheClosedHandleItCameFrom)
{
    _tag_HSLPARAMLIST handle = INVALID_SL_HANDLE;
    {
        ParamListHolder pluginFormat = MakeFormat("L16", 96);
        handle = SLDuplicateHandle(pluginFormat);
        // The duplicate has the same value as the holder's handle, so it names the same list with
        // one more owner.
        EXPECT_EQ(handle, static_cast<_tag_HSLPARAMLIST>(pluginFormat));
    }
    // The holder takes its own hold on the list before SLCloseHandle drops the duplicate's, so the
    // list outlives both the plug-in holder and the handle.
    ParamListHolder loaderFormat(handle);
    SLCloseHandle(handle);

    ASSERT_FALSE(!loaderFormat);
    EXPECT_STREQ(loaderFormat.GetString("c_name"), "L16");
    EXPECT_EQ(loaderFormat.GetInt32("c_payload_id"), 96);
    ParamListHolder copy = loaderFormat; // still a live list that can be shared further
    EXPECT_EQ(copy.GetInt32("c_srate"), 8000);
}

TEST(ParamList, OwnedHandleIsNotChangedByLaterWritesOfItsSource)
{
    ParamListHolder source = MakeFormat("PCMU", 0);
    _tag_HSLPARAMLIST handle = SLDuplicateHandle(source);
    // The write goes to a private copy, so the duplicated handle still names the content from
    // before it.
    source.SetString("c_name", "PCMA");
    {
        ParamListHolder fromHandle(handle);
        EXPECT_STREQ(fromHandle.GetString("c_name"), "PCMU");
    }
    SLCloseHandle(handle);
    EXPECT_STREQ(source.GetString("c_name"), "PCMA");
}

TEST(ParamList, CopiesOutliveTheirSourceAndDoNotShareWrites)
{
    // Allocated on the heap so it can be deleted while its copies are still in use.
    auto* source = new ParamListHolder(MakeFormat("GSM", 3));
    ParamListHolder constructed(*source);
    ParamListHolder assigned = MakeFormat("other", 1);
    assigned = *source;
    ParamListHolder temporary(*source);
    ParamListHolder moved(std::move(temporary));
    // A moved-from holder is left empty.
    EXPECT_TRUE(!temporary);

    source->SetString("c_name", "changed");
    EXPECT_STREQ(constructed.GetString("c_name"), "GSM");
    delete source;

    for (auto* copy : {&constructed, &assigned, &moved}) {
        EXPECT_STREQ(copy->GetString("c_name"), "GSM");
        EXPECT_EQ(copy->GetInt32("c_payload_id"), 3);
        EXPECT_EQ(KeysOf(*copy), (std::vector<std::string>{"c_name", "c_payload_id", "c_srate", "c_fmtp"}));
    }
    // A write to one copy reaches none of the others.
    constructed.SetInt32("c_payload_id", 98);
    EXPECT_EQ(assigned.GetInt32("c_payload_id"), 3);
    EXPECT_EQ(moved.GetInt32("c_payload_id"), 3);

    assigned = assigned; // self-assignment keeps the list
    EXPECT_STREQ(assigned.GetString("c_name"), "GSM");
    ParamListHolder emptied = MakeFormat("x", 1);
    // Assigning an empty holder drops the list.
    emptied = ParamListHolder();
    EXPECT_TRUE(!emptied);
}

TEST(ParamList, TextsStayValidWhenOtherKeysAreSetAfterACopyWent)
{
    ParamListHolder list = MakeFormat("PCMU", 0);
    const char* name = list.GetString("c_name");
    const char* firstKey = list.GetFirst();
    {
        ParamListHolder copy = list;
        list.SetInt32("c_srate", 16000); // takes a private copy while the other holder shares
    }
    list.SetString("c_fmtp", "annexb=no");
    // Texts read before the private copy was taken must still hold their values after it, and
    // after a later write to another key.
    EXPECT_STREQ(name, "PCMU");
    EXPECT_STREQ(firstKey, "c_name");
    EXPECT_EQ(list.GetInt32("c_srate"), 16000);
}

// One format list serves every call: many threads copy it, read it and change their own copies.
TEST(ParamListThreads, ConcurrentCopiesAndReadsOfOneList)
{
    const ParamListHolder shared = MakeFormat("PCMA", 8);
    // Four holders share the one list, so every thread reads and copies lists that other threads
    // use at the same moment.
    std::vector<ParamListHolder> formats(4, shared);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread waits for go, so all eight start their rounds together.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                const ParamListHolder& source = formats[static_cast<std::size_t>(i + t) % formats.size()];
                ParamListHolder mine = source;
                // A holder built from the handle of a shared list must read the same values as a
                // copy.
                ParamListHolder viaHandle(static_cast<_tag_HSLPARAMLIST>(source));
                if (std::string(shared.GetString("c_name")) != "PCMA" || viaHandle.GetInt32("c_payload_id") != 8)
                    ++mismatches;
                // These writes turn mine into a private copy; the fifth key "owner" must not reach
                // the shared list.
                mine.SetInt32("c_payload_id", t * 1000 + i);
                mine.SetString("owner", std::to_string(t).c_str());
                if (mine.GetInt32("c_payload_id") != t * 1000 + i || KeysOf(mine).size() != 5)
                    ++mismatches;
                // Each round duplicates, reopens and closes a handle, so every thread keeps adding
                // and dropping owning references.
                _tag_HSLPARAMLIST owned = SLDuplicateHandle(mine);
                ParamListHolder reopened(owned);
                SLCloseHandle(owned);
                if (std::string(reopened.GetString("owner")) != std::to_string(t))
                    ++mismatches;
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    // After all threads finish, the shared holders still hold payload id 8 and no "owner" key.
    for (const auto& format : formats) {
        EXPECT_EQ(format.GetInt32("c_payload_id"), 8);
        EXPECT_FALSE(format.Exists("owner"));
    }
}

} // namespace
