/*
 * Builds the about box: the logo, three plain-text lines and an OK button that accepts. Controls
 * carry their numeric ids as object names, so a lookup by QString::number(id) finds them.
 */
#include "monitor/ui/AboutDlg.h"

#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/ui/CustomLogo.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace monitor::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QString::fromUtf8(IMessageBoxes::defaultCaption));

    auto* logo = new QLabel(this);
    logo->setObjectName(QString::number(kLogoId));
    // The default argument supplies the logo pixmap and sizes the label to it.
    loadLogoIcon(*logo);

    auto* name = new QLabel(QString::fromUtf8("Velmar Tolvane\u2122"), this);
    auto* multiprocessor = new QLabel(QStringLiteral("Multiprocessor-aware"), this);
    auto* version = new QLabel(QStringLiteral("ver ") + QString::fromUtf8(CTolvaneMonDlg::kVersion), this);
    version->setObjectName(QString::number(kVersionId));
    // Plain text, so no line is ever read as rich text.
    for (QLabel* text : {name, multiprocessor, version})
        text->setTextFormat(Qt::PlainText);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QString::number(kOkId));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(multiprocessor);
    texts->addWidget(version);
    auto* top = new QHBoxLayout;
    top->addWidget(logo, 0, Qt::AlignTop);
    // Stretch factor 1 gives any extra width to the text column; logo and OK stay at the top.
    top->addLayout(texts, 1);
    top->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
}

} // namespace monitor::ui
