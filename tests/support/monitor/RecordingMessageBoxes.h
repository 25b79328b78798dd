#pragma once

#include "monitor/service/presentation/IMessageBoxes.h"

#include <deque>
#include <string>
#include <vector>

namespace testsupport {

// Message boxes that a test answers: each box is recorded as it was asked and gets the next scripted
// answer. A box without a scripted answer fails the test (and gets OK or No, as nobody had seen it).
class RecordingMessageBoxes final : public monitor::IMessageBoxes {
public:
    struct Box {
        void* owner = nullptr;
        std::string text;
        Icon icon = Icon::information;
        Buttons buttons = Buttons::ok;
        std::string caption;

        friend bool operator==(const Box&, const Box&) = default;
    };

    void script(Answer answer) { answers_.push_back(answer); }

    Answer show(void* owner, const std::string& text, Icon icon, Buttons buttons,
                const std::string& caption = defaultCaption) override;

    const std::vector<Box>& boxes() const { return boxes_; }
    // Answers scripted and not asked for yet.
    size_t unusedAnswers() const { return answers_.size(); }

private:
    std::deque<Answer> answers_;
    std::vector<Box> boxes_;
};

} // namespace testsupport
