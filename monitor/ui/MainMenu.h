#pragma once

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// Menu 130 of the main window: four popups whose items are named by their command ids.
namespace monitor::ui {

// Called with the command id of the item chosen.
using MenuCommand = std::function<void(int id)>;

// Fills `bar` with the four popups; each item runs `command`.
void buildMainMenu(QMenuBar& bar, const MenuCommand& command);

// The second popup ("Skype™ Port") alone, as the port list's context menu: the caller reads the chosen
// action's id. Owned by `parent`.
QMenu* buildPortMenu(QWidget* parent);

// The command id a menu action stands for; 0 for none.
int commandOf(const QAction* action);

} // namespace monitor::ui
