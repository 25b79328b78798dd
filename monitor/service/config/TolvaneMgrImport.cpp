// The provisioning import: the PBX location and the channel list replaced by those of an import file.
#include "monitor/service/manager/TolvaneMgr.h"

#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/TextCodec.h"
#include "platform/Wtoi.h"

#include <string_view>
#include <vector>

namespace monitor {
namespace {

constexpr const char* kDefaultPbxPort = "5060";
constexpr int kLowestLocalPort = 1024;
constexpr int kHighestPort = 65535;

// Treats as blank every code unit up to space, the C1 controls through no-break space, the listed
// Unicode spaces and separators, and the byte-order mark.
bool isWhiteSpaceOrControl(char16_t c)
{
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The address goes into SIP URIs and headers: anything that would end or split one there is refused.
bool isAcceptablePbxAddress(const std::string& address)
{
    // The address is checked as UTF-16 code units, so a non-ASCII space is caught too; any of < >
    // ; , " @ also refuses it.
    for (const char16_t c : platform::utf8ToUtf16(address)) {
        if (isWhiteSpaceOrControl(c) || std::u16string_view(u"<>;,\"@").find(c) != std::u16string_view::npos)
            return false;
    }
    return true;
}

} // namespace

// Checks the general section in order (signature, address, port) and fills pbxAddress, pbxPort and
// pbxPortIsDefault only when all pass; the first failure logs its reason and returns false.
bool CTolvaneMgr::readImportGeneral(CTolvaneCmnParams& params)
{
    CFileLogger* log = logger();
    std::string signature;
    params.readString("Signature", signature, "");
    // A file carrying the configuration file's own signature is refused, so a saved configuration
    // cannot be imported as provisioning.
    if (common::equalsNoCaseAscii(signature, CTolvaneCmnParams::kSignature)) {
        log->log(CFileLogger::error, "Importing cancelled, it's not an import file but a configuration one");
        return false;
    }
    std::string address;
    params.readString("PBXAddress", address, "");
    if (address.empty()) {
        log->log(CFileLogger::error, "Importing cancelled, PBX address is empty");
        return false;
    }
    if (!isAcceptablePbxAddress(address)) {
        log->log(CFileLogger::error, "Importing cancelled, invalid PBX address");
        return false;
    }
    std::string port;
    params.readString("PBXPort", port, "");
    // A port that decodes to 0 is refused before the checks below; "-1" passes this test and is
    // then taken as the default.
    if (platform::wtoi(port) == 0) {
        log->log(CFileLogger::error, "Importing cancelled, invalid PBX port decoded 0");
        return false;
    }
    // "-1" asks for the default: port 5060, with pbxPortIsDefault set so that the choice is kept.
    if (port == "-1") {
        params.pbxPort = kDefaultPbxPort;
        params.pbxPortIsDefault = true;
    } else if (CTolvaneCmnParams::isPortNumber(port)) { // not _wtoi alone, which takes "5060x" as 5060
        params.pbxPort = port;
        params.pbxPortIsDefault = false;
    } else {
        log->log(CFileLogger::error, "Importing cancelled, invalid PBX port specified");
        return false;
    }
    params.pbxAddress = address;
    log->log(CFileLogger::info, "Importing succeeded");
    return true;
}

// Reads one channel section: the three authentication values must be non-empty and LocalPort must
// lie in 1024..65535, while FromPrefix may be empty. False ends the import's channel list at this
// section.
bool CTolvaneMgr::readImportChannel(CTolvaneProfileParams& params)
{
    // The secrets stand in the import file in plain text: they are read as they are and never logged.
    CFileLogger* log = logger();
    const char* section = params.sectionName().c_str();
    params.readString("AuthUser", params.authUser, "");
    if (params.authUser.empty()) {
        log->log(CFileLogger::error, "Failed to import channel [%s], auth.user not specified", section);
        return false;
    }
    params.readString("AuthID", params.authId, "");
    if (params.authId.empty()) {
        log->log(CFileLogger::error, "Failed to import channel [%s], auth.ID not specified", section);
        return false;
    }
    params.readString("AuthPass", params.authPass, "");
    if (params.authPass.empty()) {
        log->log(CFileLogger::error, "Failed to import channel [%s], auth.pass not specified", section);
        return false;
    }
    params.readString("FromPrefix", params.fromPrefix, "");
    // A missing LocalPort reads as 0 and so fails the range check; 5060 passes, 80 is refused as
    // below 1024.
    params.readInt("LocalPort", params.localPort, 0);
    if (params.localPort < kLowestLocalPort || params.localPort > kHighestPort) {
        log->log(CFileLogger::error, "Failed to import channel [%s], invalid port [%d] specified", section,
                 params.localPort);
        return false;
    }
    return true;
}

// Replaces the PBX location and the channel list with those of the file at `path`. The current
// configuration is touched only after the general section and at least one channel have been read.
// Returns whether the result was saved.
bool CTolvaneMgr::importProvisioning(void* owner, const std::string& path)
{
    // In service mode nothing is imported and no message is shown.
    if (m_serviceMode)
        return false;
    IMessageBoxes* boxes = m_services.messageBoxes;
    // Shows the error to `owner` when a message box service exists, and always yields false for
    // the caller to return.
    const auto refuse = [&](const char* text) {
        if (boxes)
            boxes->show(owner, text, IMessageBoxes::Icon::error, IMessageBoxes::Buttons::ok);
        return false;
    };
    CTolvaneCmnParams general;
    general.init(path, CTolvaneCmnParams::kSectionName);
    if (!readImportGeneral(general))
        return refuse("Not a valid provisioning import file!");
    std::vector<CTolvaneProfileParams> imported;
    // Each round reads the section for the next index, and the first missing or invalid section
    // ends the loop and is removed again, so a gap ends the list. With sections 0 and 1 valid and
    // 2 absent, two channels are imported.
    for (;;) {
        CTolvaneProfileParams& next = imported.emplace_back();
        next.init(path, CTolvaneProfileParams::sectionNameAt(imported.size() - 1));
        if (!readImportChannel(next)) {
            imported.pop_back();
            break;
        }
    }
    // Nothing has been changed yet, so the configuration stays as it was.
    if (imported.empty())
        return refuse("There are no Skype\u2122 ports defined by provisioning import file!\r\n"
                      "Actual configuration remain unchanged.");

    // The PBX checker is stopped while the location and channels change, and started again only
    // after the save.
    stopPbxChecker();
    m_settings.pbxAddress = general.pbxAddress;
    m_settings.pbxPort = general.pbxPort;
    m_settings.pbxPortIsDefault = general.pbxPortIsDefault;
    // The master channel and the next-suggestion counters are cleared before suggestNext runs on
    // the rebuilt list.
    m_settings.masterChannel = -1;
    m_nextAuthId = 0;
    m_nextLocalPort = 0;
    // A snapshot of the current channels, matched by position: imported channel i overwrites
    // existing channel i.
    const auto list = channels();
    for (size_t index = 0; index < imported.size(); ++index) {
        // A channel already at this position keeps its account; a new one needs an account of its own.
        const std::shared_ptr<CTolvaneObj> channel =
            index < list.size() ? list[index] : importNewChannel(owner, imported[index]);
        // A new channel whose account or logon failed is skipped; the remaining imported channels
        // are still applied.
        if (!channel)
            continue;
        // The account is saved around copyValues so that the channel keeps its own account number
        // whatever the imported values hold.
        const int account = channel->account;
        channel->copyValues(imported[index]);
        channel->account = account;
        raiseHighestChannelNumber(account);
    }
    // Existing channels beyond the imported count are surplus: with five existing and three
    // imported, positions 3 and 4 are removed.
    for (size_t index = imported.size(); index < list.size(); ++index) {
        const std::shared_ptr<CTolvaneObj>& surplus = list[index];
        // Its programs end and its account becomes free for the next new channel.
        surplus->process()->forceStop(false);
        m_accounts.mark(surplus->account, false);
        removeChannel(surplus.get());
    }
    suggestNext();
    // The checker is started again whether or not the save succeeded; the return value reports
    // only the save.
    const bool saved = saveConfiguration();
    startPbxChecker();
    return saved;
}

// Creates an account for a channel beyond the existing list, logs it on and appends it. Returns
// null, with nothing appended, when the account cannot be created or the logon fails.
std::shared_ptr<CTolvaneObj> CTolvaneMgr::importNewChannel(void* owner, const CTolvaneProfileParams& imported)
{
    int number = 0;
    std::string password;
    bool created = false;
    bool userPassProblem = false;
    // The account number, its password and whether it was newly made come back through the
    // pointers; created is passed on to the logon.
    if (!m_accounts.create(owner, &number, &password, &created, -1, &userPassProblem))
        return nullptr;
    auto channel = std::make_shared<CTolvaneObj>(*this, m_services.processFactory);
    // The imported values first, so that the logon's lines name the channel.
    channel->copyValues(imported);
    channel->account = number;
    if (!channel->logon(created))
        return nullptr;
    channel->setNotLoaded(false);
    // Appended under m_channelsLock, which guards m_channels.
    std::lock_guard lock(m_channelsLock);
    m_channels.push_back(channel);
    return channel;
}

} // namespace monitor
