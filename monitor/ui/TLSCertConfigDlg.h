#pragma once

#include "monitor/ui/ConfigDialog.h"

#include <string>
#include <vector>

class QTableWidget;

namespace monitor::ui {

class IMonitorDialogs;

// Dialog 153 ("Dialog"): the trusted roots for SIP over TLS, the "root_cert_*.pem" files of the gateway's
// certificates folder, by name. Import copies a chosen root into the folder; Remove deletes one. It works
// on the files directly, not on the settings.
class CTLSCertConfigDlg final : public CConfigDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 153;
    static constexpr int kList = 1192;
    static constexpr int kImport = 1193;
    static constexpr int kRemove = 1194;
    static constexpr const char* kImportFilter = "Certificate files (root_cert_*.pem)";

    // `folder`: the certificates folder (the settings' "Certificate"). `dialogs` chooses the file to import.
    CTLSCertConfigDlg(std::string folder, IMessageBoxes& boxes, IMonitorDialogs& dialogs, QWidget* parent = nullptr);

private:
    // One certificate file of the list; an item's data is its index here.
    struct CERTINFO {
        std::string path;
    };

    void buildControls();
    void fill();
    void onImport();
    void onRemove();

    const std::string m_folder;
    IMonitorDialogs& m_dialogs;
    std::vector<CERTINFO> m_certificates;
    QTableWidget* m_list = nullptr;
};

} // namespace monitor::ui
