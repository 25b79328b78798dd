/*
 * Builds and runs the dialog that lists the root certificate files of one folder and lets the
 * administrator import or remove them. The constructor builds the table and its buttons, and then
 * calls fill. fill asks rootCertificateFiles for the folder's files and rebuilds both the table
 * and m_certificates, storing in each item the index of its entry. Import and Remove change the
 * files on disk and then call fill again, so the list is rebuilt from the folder rather than
 * patched in place.
 */
#include "monitor/ui/TLSCertConfigDlg.h"

#include "common/RootCertificateFiles.h"
#include "monitor/service/config/CertificateFolder.h"
#include "monitor/ui/IMonitorDialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace monitor::ui {
namespace {

constexpr int kColumnWidth = 250;

} // namespace

CTLSCertConfigDlg::CTLSCertConfigDlg(std::string folder, IMessageBoxes& boxes, IMonitorDialogs& dialogs,
                                     QWidget* parent)
    : CConfigDialog(kDialogId, "Dialog", boxes, false, parent), m_folder(std::move(folder)), m_dialogs(dialogs)
{
    buildControls();
    fill();
}

void CTLSCertConfigDlg::buildControls()
{
    m_list = new QTableWidget(0, 1, this);
    m_list->setObjectName(QString::number(kList));
    m_list->setHorizontalHeaderLabels({"Certificate"});
    // The last section stretches below, so the single column can grow past this width as the
    // dialog widens.
    m_list->setColumnWidth(0, kColumnWidth);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the buttons; the arrows move the selection.
    m_list->setTabKeyNavigation(false);

    QPushButton* import = makeButton(kImport, "&Import");
    QPushButton* remove = makeButton(kRemove, "&Remove");
    connect(import, &QPushButton::clicked, this, &CTLSCertConfigDlg::onImport);
    connect(remove, &QPushButton::clicked, this, &CTLSCertConfigDlg::onRemove);

    auto* group = new QGroupBox("Installed certificates", this);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(m_list, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(import);
    side->addWidget(remove);
    side->addStretch(1);
    groupLayout->addLayout(side);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(makeOkButton("&Close"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);
    resize(420, 260);
}

void CTLSCertConfigDlg::fill()
{
    // Both are cleared together, and fill is the only code here that adds rows, so each item's
    // stored index always points at its own entry.
    m_list->setRowCount(0);
    m_certificates.clear();
    for (std::string& path : rootCertificateFiles(m_folder)) {
        auto* item = new QTableWidgetItem(QString::fromStdString(std::filesystem::path(path).filename().string()));
        // The index is taken before push_back, so size() is this entry's index: the first file
        // gets 0, the second 1.
        item->setData(Qt::UserRole, static_cast<int>(m_certificates.size()));
        const int row = m_list->rowCount();
        m_list->insertRow(row);
        m_list->setItem(row, 0, item);
        m_certificates.push_back({std::move(path)});
    }
    // With no files nothing is selected, and Remove then reports an empty list instead of asking.
    if (m_list->rowCount() > 0) {
        m_list->selectRow(0);
        m_list->setCurrentCell(0, 0);
    }
}

void CTLSCertConfigDlg::onImport()
{
    const std::string chosen = m_dialogs.chooseOpenFile(this, kImportFilter, "pem");
    // An empty path ends the import with no message and no change.
    if (chosen.empty())
        return;
    // Only a successful import rebuilds the list; on failure the table stays as it was.
    if (importRootCertificate(m_folder, chosen)) {
        fill();
        inform("Certificate file has been imported successfully");
    } else {
        warn("Failed to import specified certificate file");
    }
}

void CTLSCertConfigDlg::onRemove()
{
    if (m_list->rowCount() == 0) {
        inform("There are no certificates installed");
        return;
    }
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        inform("Please select a certificate to remove");
        return;
    }
    if (!askWarning("Are you sure you want to permanently remove this certificate?"))
        return;
    // The item's stored index, not its row number, picks the entry, and at() throws rather than
    // reading past the vector.
    const int index = selected.front()->data(Qt::UserRole).toInt();
    CERTINFO& certificate = m_certificates.at(static_cast<size_t>(index));
    // An entry whose path is already empty is not deleted again; the refill then shows what the
    // folder still holds.
    if (!certificate.path.empty())
        removeCertificateFile(certificate.path);
    certificate.path.clear();
    fill();
}

} // namespace monitor::ui
