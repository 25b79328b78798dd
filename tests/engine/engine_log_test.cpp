/*
 * Tests the logging path: a sink takes a statement only when its own mask holds every bit of the
 * statement's mask, the message callback runs only for a sink that takes the statement, and
 * nothing is formatted without a valid sink. RecordingSink keeps each Write so the mask, file,
 * line and text that reached the sink can be checked.
 */
#include "engine/api/EngineLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MTObjects::THolder;

class RecordingSink : public ILogSink {
public:
    struct Entry {
        std::uint32_t mask;
        std::string file;
        int line;
        std::string text;
    };
    // The mask goes to the ILogSink base, which decides acceptance; `valid` lets a test present a
    // sink that reports itself invalid.
    RecordingSink(std::uint32_t acceptedMask, bool valid = true) : ILogSink(acceptedMask), isValid(valid) {}
    bool IsObjectValid() const override { return isValid; }
    void Write(std::uint32_t statementMask, LogRecord& record) override
    {
        // The record's text stream is copied out as a string at write time.
        entries.push_back({statementMask, record.file, record.line, record.text.str()});
    }

    std::vector<Entry> entries;

private:
    bool isValid;
};

TEST(EngineLog, SinkTakesAStatementOnlyWhenItsMaskHoldsEveryBit)
{
    struct Case {
        std::uint32_t sinkMask;
        std::uint32_t statementMask;
        bool written;
    };
    // Sink 0x0F00FF00 holds both bits of statement 0x02001000 (0x02000000 and 0x00001000), so it
    // writes; sink 0x01001000 lacks 0x02000000, so it does not.
    const Case cases[] = {
        {0xFFFFFFFF, 0x01000400, true},
        {0x01000400, 0x01000400, true},  // exactly the statement's bits
        {0x0F00FF00, 0x02001000, true},
        {0x01001000, 0x02001000, false}, // right category, other severity
        {0x02000200, 0x02001000, false}, // right severity, other category
        {0x01000000, 0x01000101, false}, // a missing level bit is enough
        {0x0F00FFFF, 0x08000110, true},
        {0x00000000, 0x01000400, false},
        {0x00000000, 0x00000000, true},  // an empty statement mask passes any sink
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "sink " << c.sinkMask << " statement " << c.statementMask);
        // The rule is checked both through SinkAccepts directly and through a real write below.
        EXPECT_EQ(engine_log::SinkAccepts(c.sinkMask, c.statementMask), c.written);

        auto* sink = new RecordingSink(c.sinkMask);
        THolder<ILogSink> holder = sink;
        bool formatted = false;
        WriteLogStatement(holder, c.statementMask, ".\\Registration", 42, [&](std::ostream& text) {
            formatted = true;
            text << "code " << 503;
        });
        EXPECT_EQ(formatted, c.written) << "the message is formatted only for a sink that takes it";
        ASSERT_EQ(sink->entries.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(sink->entries[0].mask, c.statementMask);
            EXPECT_EQ(sink->entries[0].file, ".\\Registration");
            EXPECT_EQ(sink->entries[0].line, 42);
            EXPECT_EQ(sink->entries[0].text, "code 503");
        }
    }
}

TEST(EngineLog, NoStatementWithoutAValidSink)
{
    bool formatted = false;
    auto fill = [&](std::ostream&) { formatted = true; };

    // EngineLog goes to the process's sink, and with none installed the callback must not run.
    EngineLog(engine_log::kError | engine_log::kSipStack, ".\\SIPStack", 1, fill); // nothing installs a sink
    WriteLogStatement(THolder<ILogSink>(), 0, ".\\SIPStack", 2, fill);
    auto* invalid = new RecordingSink(0xFFFFFFFF, false);
    THolder<ILogSink> holder = invalid;
    // Even a full mask does not help an invalid sink: it gets no write and no formatting.
    WriteLogStatement(holder, engine_log::kWarning | engine_log::kMedia, ".\\RTPCallImpl", 3, fill);

    EXPECT_FALSE(formatted);
    EXPECT_TRUE(invalid->entries.empty());
}

} // namespace
