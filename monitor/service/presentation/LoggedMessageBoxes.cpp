/*
 * Gives message boxes that nobody can answer: each one is logged with its caption and text at a
 * level that follows its icon, together with the answer it is given, OK for an OK-only box and No
 * for any question.
 */
#include "monitor/service/presentation/LoggedMessageBoxes.h"

#include "common/FileLogger.h"

namespace monitor {
namespace {

int logLevel(IMessageBoxes::Icon icon)
{
    // Information, none and any value outside the enum all log at info level.
    switch (icon) {
    case IMessageBoxes::Icon::error:
        return CFileLogger::error;
    case IMessageBoxes::Icon::warning:
        return CFileLogger::warning;
    case IMessageBoxes::Icon::information:
    case IMessageBoxes::Icon::none:
        break;
    }
    return CFileLogger::info;
}

const char* answerName(IMessageBoxes::Answer answer)
{
    switch (answer) {
    case IMessageBoxes::Answer::ok:
        return "OK";
    case IMessageBoxes::Answer::yes:
        return "Yes";
    case IMessageBoxes::Answer::no:
        return "No";
    case IMessageBoxes::Answer::cancel:
        // Cancel and any value outside the enum print "Cancel", though unattendedAnswer never
        // returns Cancel.
        break;
    }
    return "Cancel";
}

} // namespace

IMessageBoxes::Answer unattendedAnswer(IMessageBoxes::Buttons buttons)
{
    // A yes/no/cancel box also gets No, not Cancel.
    return buttons == IMessageBoxes::Buttons::ok ? IMessageBoxes::Answer::ok : IMessageBoxes::Answer::no;
}

void logUnattendedMessageBox(const char* why, const std::string& text, IMessageBoxes::Icon icon,
                             IMessageBoxes::Buttons buttons, const std::string& caption)
{
    logger()->log(logLevel(icon), "Message box (%s) [%s]: %s -> %s", why, caption.c_str(), text.c_str(),
                  answerName(unattendedAnswer(buttons)));
}

IMessageBoxes::Answer CLoggedMessageBoxes::show(void* /*owner*/, const std::string& text, Icon icon,
                                                Buttons buttons, const std::string& caption)
{
    // The owner is ignored: there is no window to put the box over.
    logUnattendedMessageBox("no window", text, icon, buttons, caption);
    return unattendedAnswer(buttons);
}

} // namespace monitor
