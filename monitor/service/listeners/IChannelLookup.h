#pragma once

#include <memory>
#include <vector>

namespace monitor {

class CTolvaneObj;

// The configured channels as the channel listener looks them up: by account number, and all of them.
// Called on the listener's accept thread.
class IChannelLookup {
public:
    virtual ~IChannelLookup() = default;
    virtual std::shared_ptr<CTolvaneObj> findChannel(int number) const = 0;
    virtual std::vector<std::shared_ptr<CTolvaneObj>> channels() const = 0;
};

} // namespace monitor
