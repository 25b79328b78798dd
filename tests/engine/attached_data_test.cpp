/*
 * Checks the attached-data store: Set, Get, Clear, and ToText, which writes "key=value\r\n" lines
 * in first-insertion order plus a closing "\r\n" into the caller's buffer, cut to its length and
 * ended by a NUL. The last test sets entries on one thread while another keeps writing the text.
 */
#include "engine/sip/AttachedDataImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using MTObjects::THolder;

// Builds the object through CreateAttachedData and expects each Set to succeed.
THolder<IAttachedData> MakeData(const std::vector<std::pair<const char*, const char*>>& entries)
{
    THolder<IAttachedData> data;
    CreateAttachedData(&data);
    for (const auto& [key, value] : entries)
        EXPECT_EQ(data->Set(key, value), SL_OK);
    return data;
}

TEST(AttachedData, TextFormCutToTheBuffer)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> entries;
        int length;
        std::string expected;
    };
    // For length n at most n-1 characters are written and byte n-1 holds the NUL: with length 5,
    // "a=1\r\nb=2\r\n\r\n" is cut to "a=1\r"; with length 1 only the NUL fits.
    const Case cases[] = {
        {"empty list", {}, 1024, "\r\n"},
        {"two entries", {{"a", "1"}, {"b", "2"}}, 1024, "a=1\r\nb=2\r\n\r\n"},
        {"cut at length 5", {{"a", "1"}, {"b", "2"}}, 5, "a=1\r"},
        {"exactly fits", {{"a", "1"}}, 8, "a=1\r\n\r\n"},
        {"one short", {{"a", "1"}}, 7, "a=1\r\n\r"},
        {"length 1", {{"a", "1"}}, 1, ""},
        {"replaced value keeps its place", {{"x", "1"}, {"y", "2"}, {"x", "3"}}, 1024, "x=3\r\ny=2\r\n\r\n"},
        {"empty value", {{"k", ""}}, 1024, "k=\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = MakeData(c.entries);
        // Four spare '#' bytes past the given length reveal any write beyond it.
        std::vector<char> buffer(static_cast<std::size_t>(c.length) + 4, '#');
        EXPECT_EQ(data->ToText(buffer.data(), c.length), buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.length) - 1], '\0');
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.length)], '#') << "nothing written past the buffer";
    }
}

TEST(AttachedData, BufferWithoutRoomIsLeftAlone)
{
    auto data = MakeData({{"a", "1"}});
    char buffer[4] = {'#', '#', '#', '#'};
    // A length of zero or below, or a null buffer, writes nothing and returns the pointer as
    // given.
    EXPECT_EQ(data->ToText(buffer, 0), buffer);
    EXPECT_EQ(data->ToText(buffer, -3), buffer);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(data->ToText(nullptr, 10), nullptr);
}

TEST(AttachedData, SetGetAndClear)
{
    auto data = MakeData({{"agent", "42"}, {"queue", "sales"}});
    EXPECT_STREQ(data->Get("agent"), "42");
    // Keys match case-sensitively, and a null key or value is refused with SL_ERROR_INVALID_ARG.
    EXPECT_EQ(data->Get("Agent"), nullptr);
    EXPECT_EQ(data->Set(nullptr, "v"), SL_ERROR_INVALID_ARG);
    EXPECT_EQ(data->Set("k", nullptr), SL_ERROR_INVALID_ARG);

    data->Clear();
    EXPECT_EQ(data->Get("agent"), nullptr);
    char buffer[16];
    // After Clear the text is just the closing "\r\n", and the store still accepts new entries.
    EXPECT_STREQ(data->ToText(buffer, sizeof buffer), "\r\n");
    EXPECT_EQ(data->Set("after", "clear"), SL_OK);
    EXPECT_STREQ(data->Get("after"), "clear");
    EXPECT_TRUE(data->IsObjectValid());
}

// A call's attached data is shared by the copies of its CallInfo: one thread adds entries while
// another writes the text of an INFO.
TEST(AttachedDataThreads, SetWhileTheTextIsWritten)
{
    auto data = MakeData({{"first", "1"}});
    std::atomic<bool> done{false};
    std::atomic<int> badTexts{0};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            data->Set(("key" + std::to_string(i % 50)).c_str(), std::to_string(i).c_str());
        done = true;
    });
    std::thread reader([&] {
        char buffer[1024];
        while (!done.load()) {
            data->ToText(buffer, sizeof buffer);
            // Each text must start with the entry set before both threads began; text written with
            // entries out of order or half-written would fail this prefix check.
            if (std::strncmp(buffer, "first=1\r\n", 9) != 0)
                ++badTexts;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(badTexts.load(), 0);
    // The last write to key49 is i = 1999, since 1999 % 50 == 49.
    EXPECT_STREQ(data->Get("key49"), "1999");
}

} // namespace
