#pragma once

#include "common/ErrorMessageBox.h"
#include "monitor/service/presentation/IMessageBoxes.h"

namespace monitor::ui {

// The window's message boxes on the screen (QMessageBox), which also show the core's error messages. The
// texts keep their "\r\n" line breaks everywhere else; the box shows them as plain line feeds.
class QtMessageBoxes final : public IMessageBoxes, public IErrorMessagePresenter {
public:
    // `owner` is a QWidget, or null for the active window. A call from any thread but the window's is not
    // shown: it goes to the log and is answered OK or No. A box ended by a quit request answers the same.
    Answer show(void* owner, const std::string& text, Icon icon, Buttons buttons,
                const std::string& caption = defaultCaption) override;

    void showError(void* parent, const std::string& message, const std::string& caption) override;
};

} // namespace monitor::ui
