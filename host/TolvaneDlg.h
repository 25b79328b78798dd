#pragma once

#include "platform/Dialog.h"

namespace host {

class CTolvaneApp;

// The hidden dialog that carries the channel for the program's whole life: its initialisation creates and
// connects the channel inside the core library, and its destruction logs the channel out. Enter (OK)
// never ends it; a close request or the stop thread does.
class CTolvaneDlg : public platform::Dialog {
public:
    CTolvaneDlg(CTolvaneApp& app, bool configurationMode);

    bool configurationMode() const { return m_configurationMode; }

protected:
    void onInitDialog() override;
    void onOK() override {}
    void onDestroy() override;

private:
    // Creates and connects the channel and starts the stop thread.
    void startUp();

    CTolvaneApp& m_app;
    bool m_configurationMode;
};

} // namespace host
