/*
 * Turns a channel's GATEMONMSG into what the main window shows. rowUpdate splits skypeState into
 * its code and flag bits and derives the row's image and four column texts, each empty where the
 * message gives nothing for it. statusLine maps a server or service state message to the text of
 * one status control. The two trailing helpers supply the fixed texts for a missing account and a
 * stopped channel.
 */
#include "monitor/service/presentation/MonitorStateTexts.h"

#include "monitor/service/presentation/MonitorControlIds.h"

#include <cstdio>

namespace monitor {
namespace {

// "%s - %s": the status word, then what the channel does.
std::string withWord(const std::string& word, const std::string& doing)
{
    return word + " - " + doing;
}

// The user-status flags name one status only when exactly one of them is set.
std::string statusWord(std::uint32_t flags)
{
    // The switch is on the whole flag value, so 0 or two flags together (away and online, say)
    // both read as Offline.
    switch (flags) {
    case GMS_FLAG_AWAY:
        return "Away";
    case GMS_FLAG_CONNECTING:
        return "Connecting";
    case GMS_FLAG_PAUSING:
        return "Pausing";
    case GMS_FLAG_ONLINE:
        return "Online";
    case GMS_FLAG_INVISIBLE:
        return "Invisible";
    case GMS_FLAG_DND:
        return "DoNotDisturb";
    default:
        return "Offline";
    }
}

std::optional<int> image(const GATEMONMSG& message, std::uint32_t code, std::uint32_t flags)
{
    // Tested in priority order: a stopped channel, then call states, then not-ready conditions,
    // then idle. A message that matches none of them gives no image.
    if (message.sipState == GMS_CHANNEL_STOPPED)
        return kImageStopped;
    if (code == GMS_INCOMING_CALL || code == GMS_CALLING)
        return kImageRinging;
    if (code == GMS_TALKING || code == GMS_ON_HOLD)
        return kImageInCall;
    // Without any status flag the channel is not ready, even when its code says on hook.
    if (flags == 0)
        return kImageNotReady;
    if (code == GMS_ATTACH_LOST || code == GMS_PENDING_AUTHORIZATION || code == GMS_ATTACHING)
        return kImageNotReady;
    if (message.sipState == GMS_SIP_NOT_REGISTERED || message.sipState == GMS_SIP_CONNECTING)
        return kImageNotReady;
    if (code == GMS_ON_HOOK || code == GMS_LOGGED_IN)
        return kImageReady;
    return std::nullopt;
}

std::optional<std::string> skypeAccount(const GATEMONMSG& message, std::uint32_t code, const RowFacts& facts)
{
    const bool hello = message.sipState == 0 && message.skypeState == 0;
    // Account text comes only with a stopped channel, a hello, a lost attach or a login; any other
    // message gives no account text.
    if (message.sipState != GMS_CHANNEL_STOPPED && !hello && code != GMS_ATTACH_LOST && code != GMS_LOGGED_IN)
        return std::nullopt;
    // Disabled wins over the current user, which wins over the configured one; only when both
    // names are empty is the missing-user text used.
    if (facts.disabled)
        return "<channel disabled>";
    if (!facts.currentSkypeUser.empty())
        return facts.currentSkypeUser;
    if (!facts.configuredSkypeUser.empty())
        return facts.configuredSkypeUser;
    return missingSkypeUserText(facts.skypeInstalled, facts.administrator);
}

std::optional<std::string> pbxStatus(std::int32_t sipState)
{
    switch (sipState) {
    // 0 means the message carries no SIP state (a hello, or a message about the Skype side only);
    // unknown values show "Not available".
    case 0:
        return std::nullopt;
    case GMS_SIP_NOT_REGISTERED:
        return "Not registered";
    case GMS_SIP_CONNECTING:
        return "Connecting...";
    case GMS_SIP_REGISTERED:
        return "Registered";
    case GMS_CHANNEL_STOPPED:
        return "---";
    default:
        return "Not available";
    }
}

std::optional<std::string> skypeStatus(const GATEMONMSG& message, std::uint32_t code, std::uint32_t flags,
                                       const RowFacts& facts)
{
    // Here the whole skypeState, flags included, has to equal the unreachable value; a flagged
    // value goes on to the code checks.
    if (message.sipState == GMS_CHANNEL_STOPPED ||
        message.skypeState == static_cast<std::uint32_t>(GMS_SERVER_UNREACHABLE))
        return stoppedSkypeStatusText(facts.skypeInstalled);
    // Code 0 carries no Skype state, so no text.
    if (code == 0)
        return std::nullopt;
    const std::string word = statusWord(flags);
    // The peer field of a received record is read within its 40 bytes, terminated or not.
    const std::string peer = gateMonText(message.peer);
    switch (code) {
    case GMS_ATTACH_LOST:
        // A lost attach reads "Not connected" only while the Skype process runs, else "---".
        return facts.skypeRunning ? "Not connected" : "---";
    case GMS_PENDING_AUTHORIZATION:
    case GMS_ATTACHING:
        return withWord(word, "Pending authorization");
    case GMS_INCOMING_CALL:
        return withWord(word, "incoming call from " + peer);
    case GMS_TALKING:
        return withWord(word, "talk with " + peer);
    case GMS_ON_HOLD:
        return withWord(word, "On Hold");
    case GMS_INITIALIZING:
        return withWord(word, "Initializing...");
    case GMS_TRANSFERRING:
        return withWord(word, "Transferring call");
    case GMS_CALLING:
        return withWord(word, "calling " + peer);
    case GMS_ON_HOOK:
    case GMS_LOGGED_IN:
    case GMS_TRANSFERRED:
        return withWord(word, "On Hook");
    default:
        // Access denied, no Skype support and codes this window does not know.
        return std::nullopt;
    }
}

std::string credit(const GATEMONMSG& message, std::uint32_t code, const RowFacts& facts)
{
    const bool noCredit = code == 0 || code == GMS_ATTACH_LOST || code == GMS_PENDING_AUTHORIZATION ||
                          code == GMS_INITIALIZING || code == GMS_ATTACHING;
    // Credit shows only while both processes run, the channel is not stopped, the Skype server is
    // reachable and the code is one with a meaningful balance.
    if (!facts.hostRunning || !facts.skypeRunning || message.sipState == GMS_CHANNEL_STOPPED ||
        message.skypeState == static_cast<std::uint32_t>(GMS_SERVER_UNREACHABLE) || noCredit)
        return "---";
    char text[32];
    // The balance is in hundredths: 1234 prints "12.34" and -5 prints "-0.05".
    std::snprintf(text, sizeof text, "%.02f", static_cast<double>(message.balance) / 100);
    return text;
}

} // namespace

std::optional<StatusLine> statusLine(const GATEMONMSG& message)
{
    // The first match wins: PBX reachability, then the Skype server code, then the service state.
    // A message that sets both a PBX and a Skype server state reports only the PBX one.
    switch (message.sipState) {
    case GMS_SERVER_REACHABLE:
        return StatusLine{ids::kPbxState, " PBX server is reachable"};
    case GMS_SERVER_UNREACHABLE:
        return StatusLine{ids::kPbxState, " PBX server NOT reachable!"};
    default:
        break;
    }
    switch (message.skypeState & GMS_CODE_MASK) {
    case static_cast<std::uint32_t>(GMS_SERVER_REACHABLE):
        return StatusLine{ids::kSkypeServerState, " Skype\u2122 server is reachable"};
    case static_cast<std::uint32_t>(GMS_SERVER_UNREACHABLE):
        return StatusLine{ids::kSkypeServerState, " Skype\u2122 server NOT reachable!"};
    default:
        break;
    }
    switch (message.sipState) {
    case GMS_SERVICE_NOT_INSTALLED:
        return StatusLine{ids::kServiceState, " Gateway service not installed"};
    case GMS_SERVICE_RUNNING:
        return StatusLine{ids::kServiceState, " Gateway service is running"};
    case GMS_SERVICE_STOPPED:
        return StatusLine{ids::kServiceState, " Gateway service is stopped"};
    case GMS_SERVICE_NOT_ACCESSIBLE:
        return StatusLine{ids::kServiceState, " Gateway service not accessible"};
    default:
        return std::nullopt;
    }
}

RowUpdate rowUpdate(const GATEMONMSG& message, const RowFacts& facts)
{
    // Both masks apply to the same field, so every other helper gets the code and the flags apart.
    const std::uint32_t code = message.skypeState & GMS_CODE_MASK;
    const std::uint32_t flags = message.skypeState & GMS_FLAGS_MASK;
    RowUpdate update;
    update.image = image(message, code, flags);
    update.columns[0] = skypeAccount(message, code, facts);
    update.columns[1] = pbxStatus(message.sipState);
    update.columns[2] = skypeStatus(message, code, flags, facts);
    update.columns[3] = credit(message, code, facts);
    return update;
}

std::string missingSkypeUserText(bool skypeInstalled, bool administrator)
{
    if (!skypeInstalled)
        return "<Skype\u2122 not installed>";
    // Without administrator rights "n/a" is shown rather than "<not set>".
    return administrator ? "<not set>" : "n/a";
}

std::string stoppedSkypeStatusText(bool skypeInstalled)
{
    // "---" for a stopped channel, unless Skype itself is missing.
    return skypeInstalled ? "---" : "not installed";
}

} // namespace monitor
