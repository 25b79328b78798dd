#pragma once

#include "common/MTReferencedTypeBase.h"

#include <cstdint>
#include <sstream>

// A statement's mask: a severity bit in the top byte, a category bit in the two bytes below it, and
// for lines of the SIP stack library a level bit in the low byte. A sink takes a statement only
// when its own mask holds every bit of the statement's.
namespace engine_log {

inline constexpr std::uint32_t kError = 0x01000000;
inline constexpr std::uint32_t kWarning = 0x02000000;
inline constexpr std::uint32_t kInfo = 0x04000000;
inline constexpr std::uint32_t kDebug = 0x08000000;

inline constexpr std::uint32_t kStackLibrary = 0x00000100;
inline constexpr std::uint32_t kMedia = 0x00000200;
inline constexpr std::uint32_t kSipStack = 0x00000400;
inline constexpr std::uint32_t kRegistration = 0x00001000;

constexpr bool SinkAccepts(std::uint32_t sinkMask, std::uint32_t statementMask)
{
    return (sinkMask | statementMask) == sinkMask;
}

} // namespace engine_log

// One statement on its way to a sink.
struct LogRecord {
    const char* file = "";  // the source's name, without extension
    int line = 0;
    std::ostringstream text;
};

// Where engine statements go. Nothing in the gateway installs one, so by default the engine's own
// statements reach no output.
class ILogSink : public MTObjects::MTReferencedTypeBase {
public:
    explicit ILogSink(std::uint32_t acceptedMask) : mask(acceptedMask) {}

    std::uint32_t Mask() const { return mask; }
    virtual void Write(std::uint32_t statementMask, LogRecord& record) = 0;

protected:
    ~ILogSink() override = default;

private:
    const std::uint32_t mask;
};

// Writes one statement to `sink` when it is valid and accepts the mask; the message is only
// formatted then: `fill` receives the record's text stream.
template <class Fill>
void WriteLogStatement(const MTObjects::THolder<ILogSink>& sink, std::uint32_t mask, const char* file, int line,
                       Fill&& fill)
{
    if (sink.IsNullOrInvalid() || !engine_log::SinkAccepts(sink->Mask(), mask))
        return;
    LogRecord record;
    record.file = file;
    record.line = line;
    fill(record.text);
    sink->Write(mask, record);
}

// The engine's own statements go to the engine context's sink.
MTObjects::THolder<ILogSink> CurrentEngineLogSink();

template <class Fill>
void EngineLog(std::uint32_t mask, const char* file, int line, Fill&& fill)
{
    WriteLogStatement(CurrentEngineLogSink(), mask, file, line, fill);
}
