#pragma once

#include "channel/config/TolvaneCmnParams.h"
#include "monitor/service/channels/IChannel.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace monitor {

// The port list as the window fills it from the manager's channels: one row per channel in list order
// with its first texts (the state columns wait for the channel's messages), the caption of its group
// box, and the row to select.
struct PortListRow {
    std::shared_ptr<IChannel> channel;
    int image = 0;
    std::array<std::string, 6> columns;
};

struct PortListFill {
    std::vector<PortListRow> rows;
    std::string caption;
    int selected = -1; // -1 only without rows
};

struct PortListSource {
    std::vector<std::shared_ptr<IChannel>> channels;
    const CTolvaneCmnParams& settings;
    bool skypeInstalled = false;
    bool administrator = false;
};

// `select`: the channel to select, or null to keep the selection by account: `selectedAccount` is the
// account of the channel that was selected before, if any. Without either found, the first row.
PortListFill buildPortList(const PortListSource& source, const IChannel* select, std::optional<int> selectedAccount);

} // namespace monitor
