#pragma once

#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/app/TolvaneMonitorApp.h"

namespace monitor {

// The message boxes of the program's current form for a part made before its window: each box goes to
// the window while one exists, else to the log.
class CAppMessageBoxes final : public IMessageBoxes {
public:
    explicit CAppMessageBoxes(CTolvaneMonitorApp& app) : m_app(app) {}

    Answer show(void* owner, const std::string& text, Icon icon, Buttons buttons,
                const std::string& caption = defaultCaption) override
    {
        return m_app.messageBoxes().show(owner, text, icon, buttons, caption);
    }

private:
    CTolvaneMonitorApp& m_app;
};

} // namespace monitor
