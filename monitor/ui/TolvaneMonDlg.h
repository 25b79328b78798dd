#pragma once

#include <QDialog>

namespace monitor::ui {

// The administrator's main dialog (dialog 131, titled "Velmar Tolvane™"). It holds no controls yet: the
// window starts with it empty.
class CTolvaneMonDlg : public QDialog {
public:
    explicit CTolvaneMonDlg(QWidget* parent = nullptr);
};

} // namespace monitor::ui
