#pragma once

#include "engine/api/IEngineCommand.h"

#include <cstdint>

// Hangs up an outgoing call that has had no answer but Trying since its INVITE went out: armed when the
// INVITE is sent (the user agent does not report 100 Trying), it checks once.
class StaleTryingWatcher : public IEngineCommand {
public:
    static constexpr unsigned kDelayMs = 32000;
    explicit StaleTryingWatcher(std::uint32_t dialogSet) : dialogSet_(dialogSet) {}
    // Arms one for the dialog set.
    static void Arm(std::uint32_t dialogSet, unsigned delayMs = kDelayMs);
    void Execute() override;

private:
    std::uint32_t dialogSet_;
};
