/*
 * Shows the window's preferences as check boxes and writes the choices back into the working
 * parameters it was given. The constructor builds the controls and then fills them: the three
 * flags come from `working`, and the three log levels come from the process's logger rather than
 * from the stored "TraceLog". `check` and `isChecked` find each box by an object name that is its
 * id in decimal. When `readOnlyFor(service)` makes the dialog read-only, every box and OK are
 * disabled, so `onOk` cannot write anything. On OK the level boxes are turned into a "TraceLog"
 * string by `traceLogFor`.
 */
#include "monitor/ui/TolvaneMonPrefsDlg.h"

#include "channel/config/TolvaneCmnParams.h"
#include "common/FileLogger.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

namespace monitor::ui {

CTolvaneMonPrefsDlg::CTolvaneMonPrefsDlg(CTolvaneCmnParams& working, const IGatewayService& service,
                                         IMessageBoxes& boxes, QWidget* parent)
    : CConfigDialog(kDialogId, "Velmar Tolvane\u2122", boxes, readOnlyFor(service), parent), m_working(working)
{
    buildControls();
    fill();
}

// The words always come in the order info, warning, error, whatever order the boxes have on
// screen: warning and error give "warning error time", and no level gives "".
std::string CTolvaneMonPrefsDlg::traceLogFor(bool info, bool warning, bool error)
{
    std::string options;
    if (info)
        options += "info ";
    if (warning)
        options += "warning ";
    if (error)
        options += "error ";
    // "time" is added only after at least one level word, so an empty choice stays an empty
    // string.
    if (!options.empty())
        options += "time";
    return options;
}

void CTolvaneMonPrefsDlg::buildControls()
{
    QGroupBox* preferences = makeGroup("Preferences", nullptr);
    preferences->layout()->addWidget(
        makeCheckBox(kClearPassDisplay, "Allow administrator to see &passwords when typing/editing"));
    preferences->layout()->addWidget(
        makeCheckBox(kAutoChannelData, "&Suggest authentication data and local port when create a port"));
    preferences->layout()->addWidget(
        makeCheckBox(kAllowCfgSkypeCalls, "Allow Skype\u2122 &calls during port configuration"));

    // The level boxes are shown as Errors, Warnings, Informations, which is the reverse of the
    // order `traceLogFor` writes them in.
    QGroupBox* logfile = makeGroup("Logfile options", "Specify which events will be logged into the logfiles");
    logfile->layout()->addWidget(makeCheckBox(kErrors, "&Errors"));
    logfile->layout()->addWidget(makeCheckBox(kWarnings, "&Warnings"));
    logfile->layout()->addWidget(makeCheckBox(kInformations, "&Informations"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(preferences);
    layout->addWidget(logfile);
    layout->addLayout(makeButtonRow());
}

void CTolvaneMonPrefsDlg::fill()
{
    check(kClearPassDisplay, m_working.clearPassDisplay);
    check(kAutoChannelData, m_working.autoChannelData);
    check(kAllowCfgSkypeCalls, m_working.allowCfgSkypeCalls);
    // The level boxes show what the logger takes now, so a "TraceLog" that was changed but not yet
    // applied is not reflected here.
    const CFileLogger& log = *logger();
    check(kInformations, log.acceptInfo() != 0);
    check(kWarnings, log.acceptWarning() != 0);
    check(kErrors, log.acceptError() != 0);
    // OK is disabled together with the boxes, so a read-only dialog can only be left through the
    // other buttons.
    if (isReadOnly())
        disableControls(
            {kClearPassDisplay, kAutoChannelData, kAllowCfgSkypeCalls, kErrors, kWarnings, kInformations, kOk});
}

void CTolvaneMonPrefsDlg::check(int id, bool checked)
{
    // The box is looked up by the object name `QString::number(id)`, for example "1183" for
    // Errors.
    findChild<QCheckBox*>(QString::number(id))->setChecked(checked);
}

bool CTolvaneMonPrefsDlg::isChecked(int id) const
{
    return findChild<QCheckBox*>(QString::number(id))->isChecked();
}

// The caller applies "TraceLog" to the logger when it keeps the copy.
void CTolvaneMonPrefsDlg::onOk()
{
    // Only the working copy changes here; the flags and "TraceLog" take effect when the caller
    // keeps that copy.
    m_working.clearPassDisplay = isChecked(kClearPassDisplay);
    m_working.autoChannelData = isChecked(kAutoChannelData);
    m_working.allowCfgSkypeCalls = isChecked(kAllowCfgSkypeCalls);
    // The arguments follow the parameter order of `traceLogFor` (info, warning, error), not the
    // on-screen order.
    m_working.traceLog = traceLogFor(isChecked(kInformations), isChecked(kWarnings), isChecked(kErrors));
    QDialog::accept();
}

} // namespace monitor::ui
