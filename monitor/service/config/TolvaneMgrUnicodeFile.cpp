// The load step that makes sure the configuration file exists as UTF-16LE text.
#include "monitor/service/manager/TolvaneMgr.h"

#include "common/FileLogger.h"
#include "monitor/service/config/ConfigFileAccess.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <sys/types.h>

namespace monitor {
namespace {


bool startsWithUtf16Mark(const std::string& bytes)
{
    return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
}

// The UTF-16LE form of a file without byte-order mark ("ANSI" text is UTF-8 here). Empty, with the reason,
// for text that would not come through whole: a zero byte would cut it, and bytes that are not UTF-8 would
// be replaced.
std::string utf16FormOf(std::string_view text, std::string& reason)
{
    // A UTF-8 byte-order mark is not text: kept, it would spoil the first section's header.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos) {
        reason = "it holds a zero byte";
        return {};
    }
    const std::u16string units = platform::utf8ToUtf16(text);
    if (platform::utf16ToUtf8(units) != text) {
        reason = "it is not UTF-8 text";
        return {};
    }
    return "\xFF\xFE" + platform::utf16ToLeBytes(units);
}

void logReason(const std::string& reason)
{
    logger()->log(CFileLogger::error, " - %s", reason.c_str());
}

} // namespace

bool CTolvaneMgr::ensureUnicodeFile(const std::string& path, bool missing)
{
    CFileLogger* log = logger();
    if (!isAdministrator()) {
        log->log(CFileLogger::warning, "Not enough rights to check configuration file");
        return true;
    }
    std::string error;
    bool created = false;
    if (missing) {
        platform::IniFile fresh;
        fresh.writeString(CTolvaneCmnParams::kSectionName, "Signature", CTolvaneCmnParams::kSignature);
        // Created whole or not at all, and never over a file another writer made meanwhile: that one is used.
        switch (platform::createFileExclusively(path, fresh.toBytes(), kConfigFileMode, channelsGroupId(),
                                                &error)) {
        case platform::CreateStatus::Created:
            created = true;
            log->log(CFileLogger::info, "Unicode configuration file created");
            break;
        case platform::CreateStatus::AlreadyExists:
            break;
        case platform::CreateStatus::Failed:
            log->log(CFileLogger::error, "Failed to create the unicode configuration file");
            logReason(error);
            return false;
        }
    }

    // The writers' lock: no save lands between the check and the conversion, nor is overwritten by it.
    platform::FileLock lock;
    if (!lock.lock(path, &error)) {
        log->log(CFileLogger::error, "Failed to open configuration file");
        logReason(error);
        return false;
    }
    std::string bytes;
    if (platform::readWholeFile(path, bytes, &error) != platform::ReadStatus::Read || bytes.size() < 2) {
        log->log(CFileLogger::error, "Failed to open configuration file");
        if (!error.empty())
            logReason(error);
        return false;
    }
    if (startsWithUtf16Mark(bytes)) {
        if (!created)
            log->log(CFileLogger::info, "Configuration file is in proper Unicode format");
        return true;
    }
    const std::string converted = utf16FormOf(bytes, error);
    // Replaced atomically, keeping mode and owner: a crash mid-write leaves the old file, never half a new one.
    if (converted.empty() || !platform::replaceFileAtomically(path, converted, kConfigFileMode, &error)) {
        log->log(CFileLogger::error, "Failed to convert configuration file to Unicode format");
        logReason(error);
        return false;
    }
    log->log(CFileLogger::info, "Configuration file has been successfully converted to Unicode format");
    return true;
}

} // namespace monitor
