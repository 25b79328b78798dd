/*
 * Records each message box as it was asked, then answers it with the oldest scripted answer still
 * unused; a box asked with no answer left fails the current test.
 */
#include "support/monitor/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

namespace testsupport {

monitor::IMessageBoxes::Answer RecordingMessageBoxes::show(void* owner, const std::string& text, Icon icon,
                                                           Buttons buttons, const std::string& caption)
{
    boxes_.push_back({owner, text, icon, buttons, caption});
    if (answers_.empty()) {
        ADD_FAILURE() << "unscripted message box [" << caption << "]: " << text;
        // An OK-only box gets OK; a box with any other buttons gets No.
        return buttons == Buttons::ok ? Answer::ok : Answer::no;
    }
    const Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

} // namespace testsupport
