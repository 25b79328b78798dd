/*
 * Builds the main window's menu bar and the port list's context menu from four constant tables of
 * entries. fill adds one action per entry, naming it by its command id and storing that id in the
 * action's commandId property, and turns id 0 into a separator. In the menu bar each action calls
 * the given command with its id. The context menu connects nothing, and its caller maps the chosen
 * action back with commandOf.
 */
#include "monitor/ui/MainMenu.h"

#include "monitor/service/presentation/MonitorControlIds.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <initializer_list>

namespace monitor::ui {
namespace {

// One entry of a popup: an item with its command id, or a separator (id 0). A "&" marks the item's
// mnemonic, unique within its popup; "&&" is a plain ampersand.
struct Entry {
    const char* text;
    int id;
};
// Its null text is never read, because fill tests the id first.
constexpr Entry kSeparator{nullptr, 0};

const std::initializer_list<Entry> kFileMenu{
    {"&Settings...", ids::kGatewaySettings}, {"&Preferences...", ids::kPreferences}, {"&Tracelog...", ids::kMonitorLog},
    kSeparator, {"&Import provisioning...", ids::kImportProvisioning}, kSeparator, {"E&xit", ids::kClose}};

const std::initializer_list<Entry> kPortMenu{
    {"Configure &Skype\u2122...", ids::kConfigureSkype}, {"&Master", ids::kSetMaster},
    {"&Configure...", ids::kConfigurePort}, {"&Tracelog...", ids::kPortLog}, kSeparator,
    {"&Restart", ids::kRestartPort}, kSeparator, {"Cr&eate...", ids::kCreatePort}, kSeparator,
    {"&Delete", ids::kDeletePort}};

const std::initializer_list<Entry> kGatewayMenu{
    {"&Start", ids::kStartService}, {"St&op", ids::kStopService}, kSeparator, {"&Tracelog...", ids::kServiceLog}};

const std::initializer_list<Entry> kHelpMenu{
    {"Velmar Tolvane\u2122 &homepage", ids::kHomePage},
    {"&Get latest Skype\u2122 for Windows", ids::kSkypeDownloadPage},
    {"Velmar Tolvane\u2122 &Wiki page", ids::kWikiPage}, {"Q&&A on Velmar &Forum", ids::kForumPage}, kSeparator,
    {"&About...", ids::kAbout}};

constexpr const char* kCommandProperty = "commandId";

void fill(QMenu& menu, const std::initializer_list<Entry>& entries, const MenuCommand& command)
{
    for (const Entry& entry : entries) {
        if (entry.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(entry.text));
        action->setObjectName(QString::number(entry.id));
        action->setProperty(kCommandProperty, entry.id);
        // The lambda holds its own copy of command, and the connection is tied to the menu, so it
        // ends when the menu is destroyed.
        if (command)
            QObject::connect(action, &QAction::triggered, &menu, [command, id = entry.id] { command(id); });
    }
}

} // namespace

void buildMainMenu(QMenuBar& bar, const MenuCommand& command)
{
    bar.setObjectName(QString::number(ids::kMainMenu));
    // Titles paired with their tables, in menu-bar order: File, Port, Gateway, Help.
    const std::initializer_list<std::pair<const char*, const std::initializer_list<Entry>*>> popups{
        {"&File", &kFileMenu}, {"Skype\u2122 &Port", &kPortMenu}, {"&Gateway", &kGatewayMenu}, {"&Help", &kHelpMenu}};
    for (const auto& [title, entries] : popups)
        fill(*bar.addMenu(QString::fromUtf8(title)), *entries, command);
}

QMenu* buildPortMenu(QWidget* parent)
{
    auto* menu = new QMenu(QString::fromUtf8("Skype\u2122 &Port"), parent);
    // An empty command, so fill connects no action here.
    fill(*menu, kPortMenu, {});
    return menu;
}

int commandOf(const QAction* action)
{
    // An action without the property also yields 0, since an invalid QVariant converts to 0.
    return action ? action->property(kCommandProperty).toInt() : 0;
}

} // namespace monitor::ui
