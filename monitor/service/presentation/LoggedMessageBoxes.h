#pragma once

#include "monitor/service/presentation/IMessageBoxes.h"

namespace monitor {

// The answer of a box that nobody could see: OK for a notice, No for a question.
IMessageBoxes::Answer unattendedAnswer(IMessageBoxes::Buttons buttons);

// Writes a box that nobody could see to the log, with the answer it got.
void logUnattendedMessageBox(const char* why, const std::string& text, IMessageBoxes::Icon icon,
                             IMessageBoxes::Buttons buttons, const std::string& caption);

// The message boxes of the program's forms without a window ("service", "close"): each goes to the log.
class CLoggedMessageBoxes final : public IMessageBoxes {
public:
    Answer show(void* owner, const std::string& text, Icon icon, Buttons buttons,
                const std::string& caption = defaultCaption) override;
};

} // namespace monitor
