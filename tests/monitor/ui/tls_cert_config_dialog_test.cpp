// Dialog 153 (the trusted roots for SIP over TLS) on Qt's offscreen platform, over a certificates folder of
// its own, with a scripted file chooser and scripted message boxes.
#include "monitor/ui/TLSCertConfigDlg.h"

#include "support/TempFolder.h"
#include "support/monitor/DialogProbe.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using monitor::IMessageBoxes;
using monitor::ui::CTLSCertConfigDlg;
using testsupport::RecordingMessageBoxes;
using vt_test::controlById;

namespace {

// A root's bytes as a file holds them: PEM text with bytes beyond ASCII and no final line feed.
constexpr char kRootText[] = "-----BEGIN CERTIFICATE-----\nMIIB\xff\x00\x01\r\n-----END CERTIFICATE-----";
// The length is given explicitly because the text holds a \x00 byte, where a string built from the
// pointer alone would stop; minus 1 drops only the literal's own terminator, so every byte through
// the END line is kept.
const std::string kRootBytes(kRootText, sizeof kRootText - 1);

// Each test gets two fresh folders: certificates is the dialog's own folder and elsewhere holds
// the files offered for import. The boxes recorder answers message boxes from a script, and the
// chooser answers file requests from queued paths.
class TlsCertConfigDialog : public ::testing::Test {
protected:
    // The offscreen application has to exist before any dialog widget is built.
    void SetUp() override { vt_test::ensureOffscreenApplication(); }

    // Builds a new dialog over the certificates folder with the fixture's recorder and chooser.
    // Tests write their files before calling it, and the remove test resets the dialog and opens
    // it again after adding files.
    CTLSCertConfigDlg& open()
    {
        dialog = std::make_unique<CTLSCertConfigDlg>(certificates.path(), boxes, chooser);
        dialog->show();
        return *dialog;
    }
    // Dereferences the lookup of table 1192 without a check, so open() must have been called
    // first.
    QTableWidget& list() { return *controlById<QTableWidget>(*dialog, 1192); }
    // Reads column 0 row by row, so a comparison also checks the order the dialog shows.
    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (int row = 0; row < list().rowCount(); ++row)
            names.push_back(list().item(row, 0)->text().toStdString());
        return names;
    }
    // Sorted because directory_iterator order is unspecified; it reports what is on disk, whatever
    // the table shows.
    std::vector<std::string> folderContent() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(certificates.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A real mouse click on the button with this id, so the dialog's handler runs as it would for
    // a user.
    void click(int id) { QTest::mouseClick(controlById<QPushButton>(*dialog, id), Qt::LeftButton); }
    // The expected record of a box parented to the dialog; warning and OK are the defaults, so
    // most expectations give only the text.
    RecordingMessageBoxes::Box box(const std::string& text, IMessageBoxes::Icon icon = IMessageBoxes::Icon::warning,
                                   IMessageBoxes::Buttons buttons = IMessageBoxes::Buttons::ok)
    {
        return vt_test::dialogBox(dialog.get(), text, icon, buttons);
    }

    vt_test::TempFolder certificates;
    vt_test::TempFolder elsewhere;
    // Tests reassign this between steps so that each step expects only its own boxes.
    RecordingMessageBoxes boxes;
    vt_test::ScriptedFileChooser chooser;
    std::unique_ptr<CTLSCertConfigDlg> dialog;
};

TEST_F(TlsCertConfigDialog, HasTheControlsOfItsResource)
{
    open();
    EXPECT_EQ(dialog->objectName(), "153");
    EXPECT_EQ(dialog->windowTitle(), "Dialog");
    vt_test::expectInventory(*dialog, {
                                          {1192, "QTableWidget", ""},
                                          {1193, "QPushButton", "&Import"},
                                          {1194, "QPushButton", "&Remove"},
                                          {1, "QPushButton", "&Close"},
                                      });
    // There is no Cancel button (id 2); Close (id 1) is the only way out.
    EXPECT_EQ(dialog->findChild<QPushButton*>("2"), nullptr);
    EXPECT_EQ(vt_test::groupTitles(*dialog), std::vector<std::string>{"Installed certificates"});
    ASSERT_EQ(list().columnCount(), 1);
    EXPECT_EQ(list().horizontalHeaderItem(0)->text(), "Certificate");
    EXPECT_GE(list().columnWidth(0), 250);
    EXPECT_EQ(list().selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list().selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list().showGrid());

    // Close hides the dialog without asking anything.
    click(1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TlsCertConfigDialog, ListsTheRootFilesOfTheFolderByName)
{
    // Only names matching root_cert_*.pem are listed. cert.pem, the .txt file and
    // my_root_cert_e.pem (wrong prefix) are left out, and so is the directory at 244 despite its
    // matching name. b is written before a, yet a is listed first.
    for (const char* name : {"root_cert_b.pem", "root_cert_a.pem", "cert.pem", "root_cert_c.txt", "my_root_cert_e.pem"})
        vt_test::writeFileBytes(certificates.file(name), "x");
    std::filesystem::create_directory(certificates.file("root_cert_d.pem"));
    open();
    EXPECT_EQ(listed(), (std::vector<std::string>{"root_cert_a.pem", "root_cert_b.pem"}));
    // On open the first row is current and is the only one selected.
    EXPECT_EQ(list().currentRow(), 0);
    ASSERT_EQ(list().selectedItems().size(), 1);
    EXPECT_EQ(list().selectedItems().front()->text(), "root_cert_a.pem");
}

TEST_F(TlsCertConfigDialog, ImportCopiesTheChosenRootByteForByte)
{
    const std::string source = elsewhere.file("root_cert_new.pem");
    vt_test::writeFileBytes(source, kRootBytes);
    vt_test::writeFileBytes(certificates.file("root_cert_old.pem"), "old");
    open();
    // The chooser returns this path to its next request, and the script answers the success box
    // with OK.
    chooser.answer(source);
    boxes.script(IMessageBoxes::Answer::ok);
    click(1193);
    ASSERT_EQ(chooser.requests().size(), 1u);
    // The request must be parented to the dialog and carry the root file pattern and the pem
    // suffix.
    EXPECT_EQ(chooser.requests()[0].parent, static_cast<QWidget*>(dialog.get()));
    EXPECT_EQ(chooser.requests()[0].filter, "Certificate files (root_cert_*.pem)");
    EXPECT_EQ(chooser.requests()[0].defaultSuffix, "pem");
    EXPECT_EQ(boxes.boxes(), std::vector<RecordingMessageBoxes::Box>{box(
                                 "Certificate file has been imported successfully", IMessageBoxes::Icon::information)});
    EXPECT_EQ(vt_test::readFileBytes(certificates.file("root_cert_new.pem")), kRootBytes);
    // The source is left intact: import copies, it does not move.
    EXPECT_EQ(vt_test::readFileBytes(source), kRootBytes);
    EXPECT_EQ(listed(), (std::vector<std::string>{"root_cert_new.pem", "root_cert_old.pem"}));
    // Channels read the roots under their own accounts.
    const auto permissions = std::filesystem::status(certificates.file("root_cert_new.pem")).permissions();
    // Without others_read, a channel running under another account could not read the root.
    EXPECT_EQ(permissions & std::filesystem::perms::others_read, std::filesystem::perms::others_read);

    // The same name again replaces the root, and leaves nothing else behind.
    vt_test::writeFileBytes(source, "second");
    chooser.answer(source);
    boxes.script(IMessageBoxes::Answer::ok);
    click(1193);
    EXPECT_EQ(vt_test::readFileBytes(certificates.file("root_cert_new.pem")), "second");
    // After the replacement, folderContent shows only the two roots, so no temporary or backup
    // file is left behind.
    EXPECT_EQ(folderContent(), (std::vector<std::string>{"root_cert_new.pem", "root_cert_old.pem"}));
}

// Three refused choices: a name outside the pattern, a file that does not exist, and a directory
// whose name matches the existing root_cert_a.pem, which must keep its content "kept".
TEST_F(TlsCertConfigDialog, ImportRefusesWhatIsNoRootFile)
{
    vt_test::writeFileBytes(elsewhere.file("cert.pem"), kRootBytes);
    vt_test::writeFileBytes(certificates.file("root_cert_a.pem"), "kept");
    std::filesystem::create_directory(elsewhere.file("root_cert_a.pem"));
    open();
    for (const std::string& chosen : {elsewhere.file("cert.pem"), elsewhere.file("root_cert_missing.pem"),
                                      elsewhere.file("root_cert_a.pem")}) {
        SCOPED_TRACE(chosen);
        // A fresh recorder each round, so each round expects exactly one warning.
        boxes = RecordingMessageBoxes();
        chooser.answer(chosen);
        boxes.script(IMessageBoxes::Answer::ok);
        click(1193);
        EXPECT_EQ(boxes.boxes(), std::vector<RecordingMessageBoxes::Box>{box(
                                     "Failed to import specified certificate file", IMessageBoxes::Icon::warning)});
        EXPECT_EQ(folderContent(), std::vector<std::string>{"root_cert_a.pem"});
        EXPECT_EQ(vt_test::readFileBytes(certificates.file("root_cert_a.pem")), "kept");
    }

    // Cancel in the chooser: nothing happens.
    boxes = RecordingMessageBoxes();
    click(1193);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(listed(), std::vector<std::string>{"root_cert_a.pem"});
}

// With an empty folder, Remove only reports that no certificates are installed.
TEST_F(TlsCertConfigDialog, RemoveAsksThenDeletesTheSelectedRoot)
{
    open();
    boxes.script(IMessageBoxes::Answer::ok);
    click(1194);
    EXPECT_EQ(boxes.boxes(), std::vector<RecordingMessageBoxes::Box>{
                                 box("There are no certificates installed", IMessageBoxes::Icon::information)});
    // Destroying the dialog lets the next open read the folder after the two roots are written.
    dialog.reset();

    vt_test::writeFileBytes(certificates.file("root_cert_a.pem"), "a");
    vt_test::writeFileBytes(certificates.file("root_cert_b.pem"), "b");
    open();
    boxes = RecordingMessageBoxes();
    // With no row selected, Remove asks for a selection instead of deleting.
    list().clearSelection();
    boxes.script(IMessageBoxes::Answer::ok);
    click(1194);
    EXPECT_EQ(boxes.boxes(), std::vector<RecordingMessageBoxes::Box>{
                                 box("Please select a certificate to remove", IMessageBoxes::Icon::information)});

    const std::string question = "Are you sure you want to permanently remove this certificate?";
    // Row 1 is root_cert_b.pem, because rows are sorted by name.
    list().selectRow(1);
    boxes = RecordingMessageBoxes();
    boxes.script(IMessageBoxes::Answer::no);
    click(1194);
    EXPECT_EQ(boxes.boxes(), std::vector<RecordingMessageBoxes::Box>{
                                 box(question, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo)});
    EXPECT_EQ(folderContent(), (std::vector<std::string>{"root_cert_a.pem", "root_cert_b.pem"}));

    boxes = RecordingMessageBoxes();
    boxes.script(IMessageBoxes::Answer::yes);
    click(1194);
    // Zero unused answers shows the question consumed the scripted yes and no further box was
    // shown.
    EXPECT_EQ(boxes.unusedAnswers(), 0u);
    EXPECT_EQ(folderContent(), std::vector<std::string>{"root_cert_a.pem"});
    EXPECT_EQ(listed(), std::vector<std::string>{"root_cert_a.pem"});
    // After b is removed, the list is refreshed and its current row is back at 0.
    EXPECT_EQ(list().currentRow(), 0);
}

} // namespace
