#include "monitor/ui/TolvaneMonDlg.h"

#include "monitor/service/IMessageBoxes.h"

namespace monitor::ui {

CTolvaneMonDlg::CTolvaneMonDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("131");
    setWindowTitle(QString::fromUtf8(IMessageBoxes::defaultCaption));
    // A dialog that is the program's main window can be minimised and maximised like one.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
}

} // namespace monitor::ui
