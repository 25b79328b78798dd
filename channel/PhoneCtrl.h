#pragma once

#include "platform/Window.h"

// The channel controller: a hidden child window of the host's dialog that carries the channel until it
// is destroyed. It lives inside the host's window tree, so destroying the host's dialog destroys it too.
class CPhoneCtrl : public platform::Window {
public:
    // Makes the controller's window, a child of `parent`. True when the window exists (also when it
    // existed already); false without a parent window, as a child cannot stand alone.
    bool create(platform::Window* parent);

    // Connects the channel with the connection data of the settings in force.
    void connect();
};
