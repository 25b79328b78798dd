#pragma once

#include <QDialog>

namespace monitor::ui {

// Dialog 151, the about box: the logo (1177), the product's name, "Multiprocessor-aware" and the version
// (1180), closed by OK.
class CAboutDlg : public QDialog {
public:
    static constexpr int kDialogId = 151;
    static constexpr int kLogoId = 1177;
    static constexpr int kVersionId = 1180;
    static constexpr int kOkId = 1; // IDOK

    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace monitor::ui
