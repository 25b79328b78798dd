/*
 * Builds the port list's first fill from the source's channels. Each channel becomes a row with
 * its name, local port and Skype account, a stopped image and placeholder state columns, which
 * later channel messages overwrite. The same loop finds the master channel for the caption and the
 * row to select.
 */
#include "monitor/service/presentation/PortListRows.h"

#include "monitor/service/presentation/MonitorStateTexts.h"


namespace monitor {
namespace {

// Placeholder for the PBX status and credit columns until a message sets them.
constexpr const char* kNoValue = "---";

std::string skypeAccount(IChannel& channel, const PortListSource& source)
{
    // A disabled channel, or one whose logon failed, shows this text whatever user it has
    // configured.
    if (channel.disabled() || channel.logonFailed())
        return "<Skype\u2122 port disabled>";
    std::string user = channel.configuredSkypeUser();
    return user.empty() ? missingSkypeUserText(source.skypeInstalled, source.administrator) : user;
}

} // namespace

PortListFill buildPortList(const PortListSource& source, const IChannel* select, std::optional<int> selectedAccount)
{
    PortListFill fill;
    std::string master = "no master Skype\u2122 port set";
    bool masterFound = false;
    int found = -1;
    for (const auto& channel : source.channels) {
        const CTolvaneProfileParams& profile = channel->profile();
        // Only the first channel whose account matches the master setting counts: a second channel
        // with that account gets no star and leaves the caption as it is.
        const bool isMaster = !masterFound && profile.account == source.settings.masterChannel;
        if (isMaster) {
            masterFound = true;
            master = "master Skype\u2122 port: " + profile.authUser;
        }
        PortListRow row;
        row.channel = channel;
        row.image = kImageStopped;
        row.columns[0] = isMaster ? profile.authUser + " *" : profile.authUser;
        row.columns[1] = std::to_string(profile.localPort);
        row.columns[2] = skypeAccount(*channel, source);
        row.columns[3] = kNoValue;
        row.columns[4] = stoppedSkypeStatusText(source.skypeInstalled);
        row.columns[5] = kNoValue;
        // A non-null `select` decides alone, by pointer identity. So a pointer to a channel that
        // is not in the list matches no row and falls back to row 0. Only without it is the
        // previous account compared.
        const bool wanted = select ? channel.get() == select : selectedAccount && profile.account == *selectedAccount;
        // Of several matching rows, the first one is selected.
        if (wanted && found < 0)
            found = static_cast<int>(fill.rows.size());
        fill.rows.push_back(std::move(row));
    }
    // With no rows, `selected` stays -1; otherwise it falls back to row 0 when nothing matched.
    if (!fill.rows.empty())
        fill.selected = found >= 0 ? found : 0;
    const std::string count = fill.rows.empty() ? "none" : std::to_string(fill.rows.size());
    // Example: two rows with the master's authUser "a" give "... - 2 [master Skype™ port: a]";
    // with no rows the count reads "none".
    fill.caption = "Installed Skype\u2122 ports to " + source.settings.pbxAddress + " - " + count + " [" + master + "]";
    return fill;
}

} // namespace monitor
