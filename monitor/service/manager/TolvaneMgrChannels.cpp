// The manager's channel list: looking channels up, the window's additions, removals and checks, the
// suggested values of the next channel, and the dispatch of state messages to the channels.
#include "monitor/service/manager/TolvaneMgr.h"

#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "common/PortCheck.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "monitor/service/manager/IStateMessageSinks.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "platform/Wtoi.h"

#include <algorithm>
#include <climits>

namespace monitor {
namespace {

// The base of port suggestions and the start of the search when the highest port is past the
// range.
constexpr int kLowestSuggestedPort = 6060;
// The highest SIP port that `validateChannel` accepts and that `suggestNext` may propose.
constexpr int kHighestChannelPort = 65534;

} // namespace

std::shared_ptr<CTolvaneObj> CTolvaneMgr::findChannel(int number) const
{
    // The first channel whose `hasAccount` matches wins. The shared pointer keeps it alive after
    // the lock is released.
    std::lock_guard lock(m_channelsLock);
    for (const auto& channel : m_channels) {
        if (channel->hasAccount(number))
            return channel;
    }
    return nullptr;
}

std::vector<std::shared_ptr<CTolvaneObj>> CTolvaneMgr::channels() const
{
    std::lock_guard lock(m_channelsLock);
    // Returns a copy, so callers iterate without the lock and may still hold channels removed
    // meanwhile.
    return m_channels;
}

std::vector<std::shared_ptr<IChannel>> CTolvaneMgr::channelsInOrder() const
{
    const auto list = channels();
    return {list.begin(), list.end()};
}

std::shared_ptr<IChannel> CTolvaneMgr::channelByAccount(int number) const
{
    return findChannel(number);
}

int CTolvaneMgr::countUsableChannels() const
{
    // The mode is read once, so one count uses a single mode throughout.
    const bool service = m_serviceMode;
    int usable = 0;
    for (const auto& channel : channels()) {
        if (channel->isUsable(service))
            ++usable;
    }
    return usable;
}

void CTolvaneMgr::onStateMessage(const GATEMONMSG& message)
{
    if (const std::shared_ptr<CTolvaneObj> channel = findChannel(message.channel)) {
        // The low bits carry the state code and the high bits its flags, so one message can match
        // a code test and a flag test.
        const std::uint32_t code = message.skypeState & GMS_CODE_MASK;
        const std::uint32_t flags = message.skypeState & GMS_FLAGS_MASK;
        const std::uint32_t sip = static_cast<std::uint32_t>(message.sipState) & GMS_CODE_MASK;
        // Read once, so every branch of this message uses the same list even if `attachSlaveList`
        // runs meanwhile.
        ISlaveListSink* slaveList = m_slaveList;
        if (message.sipState == 0 && message.skypeState == 0) {
            // A connection's hello names the user and says nothing about the channel's state.
            channel->takeReportedUser(message.skypeUser);
        } else if ((code == GMS_ACCESS_DENIED || code == GMS_NO_SKYPE_SUPPORT) && m_serviceMode) {
            // Service only: the channel is disabled and its stop is posted to the stop worker. The
            // return means this message is not queued to the state sink.
            channel->setDisabled(true);
            m_stopWorker.post(channel);
            return;
        } else if (code == GMS_ATTACH_LOST || code == GMS_INCOMING_CALL || code == GMS_CALLING || flags == 0 ||
                   flags == GMS_FLAG_CONNECTING || flags == GMS_FLAG_DND ||
                   sip == static_cast<std::uint32_t>(GMS_CHANNEL_STOPPED)) {
            // Tested before the free states: a channel reports its logged-in user again with every status
            // change, and a user who is offline or does not want to be disturbed is not free for a call.
            channel->withdrawSkypeUser(slaveList);
        } else if (code == GMS_LOGGED_IN || code == GMS_ON_HOOK) {
            channel->registerSkypeUser(message.skypeUser, slaveList);
        }
    }
    // Held while the sink takes the message (a push and a post), so that a window that clears the sink
    // can go without a dispatch still reaching it.
    std::lock_guard lock(m_sinkLock);
    // Messages for an unknown channel still reach the sink.
    if (m_stateSink)
        m_stateSink->queueStateMessage(message);
}

void CTolvaneMgr::suggestNext()
{
    std::vector<int> ports;
    int highestPort = 0;
    int highestAuthId = 0;
    for (const auto& channel : channels()) {
        ports.push_back(channel->localPort);
        highestPort = std::max(highestPort, channel->localPort);
        highestAuthId = std::max(highestAuthId, platform::wtoi(channel->authId));
    }
    if (ports.empty() || highestPort <= 1024 || highestPort > 65535)
        highestPort = kLowestSuggestedPort - 2;
    // An even highest port moves on by 2 and an odd one by 1, so the result is always even: 6062
    // gives 6064, and 6063 gives 6064. With no usable ports the base 6058 gives 6060.
    int next = highestPort + (highestPort % 2 == 0 ? 2 : 1);
    // Example: a highest port of 65534 gives 65536, and the search then returns the first of 6060,
    // 6062 and so on that is free, or 6060 when all are taken.
    if (next > kHighestChannelPort) {
        // Past the top of the range: the lowest even port from 6060 that no channel has.
        next = kLowestSuggestedPort;
        while (next <= kHighestChannelPort && std::find(ports.begin(), ports.end(), next) != ports.end())
            next += 2;
        if (next > kHighestChannelPort)
            next = kLowestSuggestedPort;
    }
    m_nextLocalPort = next;
    // Authentication IDs that are empty or not numbers count as 0. None above 0 gives 10000, a
    // highest below 1000 gives 1000, and otherwise the highest plus one, held at INT_MAX.
    if (highestAuthId == 0)
        m_nextAuthId = 10000;
    else if (highestAuthId < 1000)
        m_nextAuthId = 1000;
    else
        m_nextAuthId = highestAuthId < INT_MAX ? highestAuthId + 1 : highestAuthId;
}

void CTolvaneMgr::changeSettings(const CTolvaneCmnParams& changed)
{
    // The settings change in place. Nothing here restarts the services; `restartServices` must
    // follow for the new values to take effect.
    m_settings.copyFrom(changed);
}

std::shared_ptr<IChannel> CTolvaneMgr::newChannel()
{
    // The channel is only created; it joins the list through `addChannel`.
    return std::make_shared<CTolvaneObj>(*this, m_services.processFactory);
}

bool CTolvaneMgr::addChannel(std::shared_ptr<IChannel> channel)
{
    // An `IChannel` of another type casts to null and is refused.
    return addChannel(std::dynamic_pointer_cast<CTolvaneObj>(std::move(channel)));
}

bool CTolvaneMgr::removeChannel(const IChannel* channel)
{
    // A channel of another type casts to null and matches no entry, so the result is false.
    return removeChannel(dynamic_cast<const CTolvaneObj*>(channel));
}

int CTolvaneMgr::validateChannel(const IChannel& edited, const IChannel* listed, void* owner)
{
    const auto* channel = dynamic_cast<const CTolvaneObj*>(&edited);
    // An edited object that is not a `CTolvaneObj` is invalid, and no box is shown.
    if (!channel)
        return 2;
    return validateChannel(*channel, dynamic_cast<const CTolvaneObj*>(listed), owner);
}

bool CTolvaneMgr::addChannel(std::shared_ptr<CTolvaneObj> channel)
{
    if (!channel || channel->authUser.empty())
        return false;
    {
        std::lock_guard lock(m_channelsLock);
        for (const auto& other : m_channels) {
            // AuthUser is compared without regard to ASCII case, so "Port1" and "PORT1" clash.
            if (common::equalsNoCaseAscii(other->authUser, channel->authUser))
                return false;
        }
        channel->setNotLoaded(false);
        m_channels.push_back(channel);
    }
    // One more section is counted for the next save; the suggestions are then recomputed with the
    // new channel.
    ++m_sectionCount;
    raiseHighestChannelNumber(channel->account);
    suggestNext();
    return true;
}

bool CTolvaneMgr::removeChannel(const CTolvaneObj* channel)
{
    std::shared_ptr<CTolvaneObj> removed;
    {
        std::lock_guard lock(m_channelsLock);
        const auto found = std::find_if(m_channels.begin(), m_channels.end(),
                                        [&](const auto& entry) { return entry.get() == channel; });
        if (found == m_channels.end())
            return false;
        removed = *found;
        m_channels.erase(found);
    }
    // A removed master leaves no master channel, and the notifier's lookup then finds none.
    if (removed->account == m_settings.masterChannel)
        m_settings.masterChannel = -1;
    // Its reader ends first, so no record of it can list its user again after the withdrawal.
    removed->detachStateListener();
    removed->retire(m_slaveList);
    // `m_sectionCount` is not lowered here.
    removed.reset();
    suggestNext();
    return true;
}

int CTolvaneMgr::validateChannel(const CTolvaneObj& edited, const CTolvaneObj* existing, void* owner)
{
    if (m_serviceMode)
        return 2;
    // Each failing check shows its own warning and stops; the checks run in the order below.
    const auto invalid = [&](const char* text) {
        warn(owner, text);
        return 2;
    };
    if (edited.authUser.empty())
        return invalid("Port ID must be defined!");
    if (edited.authId.empty())
        return invalid("Authentication ID must be defined!");
    if (edited.authPass.empty())
        return invalid("Authentication password must be defined!");
    if (edited.localPort < 1024 || edited.localPort > kHighestChannelPort)
        return invalid("Invalid SIP port specified!");
    // A busy port only asks the user: "yes" rejects, while "no" or no boxes at all accepts the
    // busy port.
    if (!cmnCheckPortIsFree(m_settings.localNetwork.c_str(), edited.localPort)) {
        IMessageBoxes* boxes = m_services.messageBoxes;
        if (boxes && boxes->show(owner,
                                 "Specified SIP port is currently in use by another application!\r\n"
                                 "Do you want to choose another one?",
                                 IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo) ==
                         IMessageBoxes::Answer::yes)
            return 2;
    }
    for (const auto& channel : channels()) {
        // The channel being edited is skipped, so it is never compared with itself.
        if (channel.get() == existing)
            continue;
        if (!edited.differsFrom(*channel, nullptr, nullptr))
            return invalid("A Skype\u2122 port having the same SIP port/ID has already been defined!");
    }
    return 1;
}

} // namespace monitor
