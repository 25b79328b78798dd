#include "monitor/service/channels/TolvaneObj.h"

#include "channel/state/SkypeAccInfo.h"
#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "monitor/service/channels/ProcessWithoutPrograms.h"
#include "monitor/service/manager/IStateMessageSinks.h"

#include <utility>

namespace monitor {

CTolvaneObj::CTolvaneObj(IChannelOwner& owner, const ChannelProcessFactory& factory) : m_owner(owner)
{
    if (factory)
        m_process = factory(*this, owner);
    if (!m_process)
        m_process = std::make_unique<CProcessWithoutPrograms>();
}

CTolvaneObj::~CTolvaneObj()
{
    // The reader goes first: it may still hand this channel's records to the manager.
    detachStateListener();
    std::lock_guard lock(m_processLock);
    m_process->releaseLogon();
    m_process.reset();
}

bool CTolvaneObj::loadSection(const std::string& filePath, const std::string& sectionName)
{
    init(filePath, sectionName);
    if (!load())
        return false;
    m_notLoaded = false;
    return true;
}

bool CTolvaneObj::saveSection(platform::IniFile& file, const std::string& filePath, const std::string& sectionName,
                              std::string& error)
{
    init(filePath, sectionName);
    return save(file, error);
}

bool CTolvaneObj::isUsable(bool serviceMode) const
{
    return !m_disabled && (!serviceMode || !configuredSkypeUser().empty());
}

bool CTolvaneObj::canStart(bool skypeInstalled) const
{
    return skypeInstalled && !m_disabled;
}

bool CTolvaneObj::differsFrom(const CTolvaneObj& other, bool* portsDiffer, bool* usersDiffer) const
{
    const bool ports = localPort != other.localPort;
    const bool users = !common::equalsNoCaseAscii(authUser, other.authUser);
    if (portsDiffer)
        *portsDiffer = ports;
    if (usersDiffer)
        *usersDiffer = users;
    return ports && users && account != other.account;
}

bool CTolvaneObj::sameParameters(const CTolvaneObj& other) const
{
    return localPort == other.localPort && account == other.account && authPass == other.authPass &&
           common::equalsNoCaseAscii(authUser, other.authUser) && common::equalsNoCaseAscii(authId, other.authId) &&
           common::equalsNoCaseAscii(fromPrefix, other.fromPrefix);
}

bool CTolvaneObj::sameSettings(const CTolvaneObj& other) const
{
    return sameParameters(other) && m_logonFailed == other.m_logonFailed;
}

void CTolvaneObj::copyFrom(const CTolvaneObj& other)
{
    if (&other == this)
        return;
    copyValues(other);
    m_notLoaded = other.m_notLoaded.load();
    m_disabled = other.m_disabled.load();
    m_logonFailed = other.m_logonFailed.load();
    std::scoped_lock lock(m_userLock, other.m_userLock);
    m_configuredSkypeUser = other.m_configuredSkypeUser;
    m_currentSkypeUser = other.m_currentSkypeUser;
}

bool CTolvaneObj::sameSettings(const IChannel& other) const
{
    const auto* channel = dynamic_cast<const CTolvaneObj*>(&other);
    return channel && sameSettings(*channel);
}

void CTolvaneObj::copyFrom(const IChannel& other)
{
    if (const auto* channel = dynamic_cast<const CTolvaneObj*>(&other))
        copyFrom(*channel);
}

LockedChannelProcess CTolvaneObj::process()
{
    return {std::unique_lock(m_processLock), *m_process};
}

// The window's thread asks this while the Skype-configuration worker may be in a start or a graceful
// stop of the same channel (up to half a minute), and so does a state listener: they get nothing then
// rather than wait, and the channel's next state message asks again.
LockedChannelProcess CTolvaneObj::tryProcess()
{
    return {std::unique_lock(m_processLock, std::try_to_lock), *m_process};
}

bool CTolvaneObj::logon(bool created)
{
    const LockedChannelProcess locked = process();
    m_disabled = true;
    if (!locked->logon(created))
        return false;
    m_accountUid = locked->accountUid();
    m_disabled = false;
    return true;
}

void CTolvaneObj::releaseLogon()
{
    const LockedChannelProcess locked = process();
    locked->releaseLogon();
    m_accountUid = static_cast<uid_t>(-1);
}

// Creating the account logs on to it: the account's uid is kept as after any logon.
bool CTolvaneObj::createAccount(void* ownerWindow, bool* userPassProblem)
{
    const LockedChannelProcess locked = process();
    if (!locked->createAccount(ownerWindow, userPassProblem))
        return false;
    m_accountUid = locked->accountUid();
    return true;
}

std::string CTolvaneObj::configuredSkypeUser() const
{
    std::lock_guard lock(m_userLock);
    return m_configuredSkypeUser;
}

void CTolvaneObj::setConfiguredSkypeUser(const std::string& user)
{
    std::lock_guard lock(m_userLock);
    m_configuredSkypeUser = user;
}

std::string CTolvaneObj::currentSkypeUser() const
{
    std::lock_guard lock(m_userLock);
    return m_currentSkypeUser;
}

std::string CTolvaneObj::registeredSkypeName() const
{
    std::lock_guard lock(m_userLock);
    return m_registeredName;
}

void CTolvaneObj::registerSkypeUser(const char (&reported)[GMS_TEXT_SIZE], ISlaveListSink* slaveList)
{
    // The record's name field is cut by the same rules as the message's, so the name withdrawn later is
    // byte for byte the one registered here.
    const SKYPEACCINFO record = makeSkypeAccInfo(true, gateMonText(reported));
    const std::string name = gateMonText(record.skypeName);
    std::lock_guard lock(m_userLock);
    if (m_retired)
        return;
    const bool newUser = std::exchange(m_currentSkypeUser, name) != name;
    // Only the user the account was configured with is listed: a channel cannot make the master hand calls
    // to a name of its choosing. Skype names are compared as the channel compares them, without case.
    const std::string configured = gateMonText(makeSkypeAccInfo(true, m_configuredSkypeUser).skypeName);
    const bool listable = !name.empty() && common::equalsNoCaseAscii(name, configured);
    if (!m_registeredName.empty() && (!listable || m_registeredName != name)) {
        if (slaveList)
            slaveList->update(makeSkypeAccInfo(false, m_registeredName));
        m_registeredName.clear();
    }
    if (!listable) {
        if (newUser && !name.empty())
            logger()->log(CFileLogger::warning,
                          "Skype user [%s] of channel [%s] is not its configured user [%s], not listed as free",
                          name.c_str(), authUser.c_str(), configured.c_str());
        return;
    }
    if (slaveList)
        slaveList->update(record);
    m_registeredName = name;
}

void CTolvaneObj::withdrawSkypeUser(ISlaveListSink* slaveList)
{
    std::lock_guard lock(m_userLock);
    withdrawLocked(slaveList);
}

void CTolvaneObj::retire(ISlaveListSink* slaveList)
{
    std::lock_guard lock(m_userLock);
    withdrawLocked(slaveList);
    m_retired = true;
}

void CTolvaneObj::withdrawLocked(ISlaveListSink* slaveList)
{
    m_currentSkypeUser.clear();
    if (m_registeredName.empty())
        return;
    if (slaveList)
        slaveList->update(makeSkypeAccInfo(false, m_registeredName));
    m_registeredName.clear();
}

void CTolvaneObj::takeReportedUser(const char (&)[GMS_TEXT_SIZE])
{
    // The name the channel reports is its own word: the configured user comes from the account's files only.
    // On a state listener's thread: a start or stop that holds the processes is not waited for.
    if (configuredSkypeUser().empty()) {
        if (const LockedChannelProcess locked = tryProcess())
            locked->readSkypeUser();
    }
}

void CTolvaneObj::setStateListener(std::unique_ptr<IChannelStateListener> listener)
{
    std::unique_ptr<IChannelStateListener> previous;
    {
        std::lock_guard lock(m_listenerLock);
        previous = std::exchange(m_stateListener, std::move(listener));
    }
    // Destroyed outside the lock: it waits for its thread.
}

void CTolvaneObj::detachStateListener()
{
    setStateListener(nullptr);
}

bool CTolvaneObj::hasStateListener() const
{
    std::lock_guard lock(m_listenerLock);
    return m_stateListener != nullptr;
}

} // namespace monitor
