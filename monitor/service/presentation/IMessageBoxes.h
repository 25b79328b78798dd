#pragma once

#include <string>

namespace monitor {

// The monitor program's one way to ask the person at the screen: every message box goes through it. The
// window installs boxes on the screen; without a window ("service", "close") the questions go to the log.
class IMessageBoxes {
public:
    // `none`: a plain question, without an icon.
    enum class Icon { error, warning, information, none };
    enum class Buttons { ok, yesNo, yesNoCancel };
    enum class Answer { ok, yes, no, cancel };

    static constexpr const char* defaultCaption = "Velmar Tolvane\u2122";

    virtual ~IMessageBoxes() = default;

    // Shows `text` exactly as given ("\r\n" line breaks included) over `owner` (the window's own object, or
    // null for the active window) and returns when it is closed. Called on the window's thread only.
    virtual Answer show(void* owner, const std::string& text, Icon icon, Buttons buttons,
                        const std::string& caption = defaultCaption) = 0;
};

} // namespace monitor
