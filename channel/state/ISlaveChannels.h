#pragma once

#include <string>
#include <vector>

// What the call bridge needs of the master channel: the list of idle slave channels.
class ISlaveChannels {
public:
    virtual ~ISlaveChannels() = default;
    // The idle slave channels' Skype names other than `own` (compared without case), in registration order.
    virtual std::vector<std::string> listExcept(const std::string& own) = 0;
    // The slave has just taken a call and no longer counts as idle.
    virtual void markBusy(const std::string& name) = 0;
};
