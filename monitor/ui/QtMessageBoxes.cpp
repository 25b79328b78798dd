/*
 * Shows the core's message boxes with QMessageBox and maps the core's icon, button and answer
 * enums onto Qt's. show routes each call by thread. A call from the painting-wait work thread is
 * handed to the window's thread and blocks until the box closes. A call from any other thread that
 * is not the window's is logged and answered without a box, and a call on the window's thread
 * shows the box modally. showError is show with an error icon and OK alone, its answer dropped.
 */
#include "monitor/ui/QtMessageBoxes.h"

#include "monitor/service/presentation/LoggedMessageBoxes.h"
#include "monitor/ui/PaintingWait.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace monitor::ui {
namespace {

// Information is returned for the information case and for any value the switch does not list.
QMessageBox::Icon boxIcon(IMessageBoxes::Icon icon)
{
    switch (icon) {
    case IMessageBoxes::Icon::error:
        return QMessageBox::Critical;
    case IMessageBoxes::Icon::warning:
        return QMessageBox::Warning;
    case IMessageBoxes::Icon::none:
        return QMessageBox::NoIcon;
    case IMessageBoxes::Icon::information:
        break;
    }
    return QMessageBox::Information;
}

// Yes, No and Cancel together serve yesNoCancel and any value the switch does not list.
QMessageBox::StandardButtons boxButtons(IMessageBoxes::Buttons buttons)
{
    switch (buttons) {
    case IMessageBoxes::Buttons::ok:
        return QMessageBox::Ok;
    case IMessageBoxes::Buttons::yesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case IMessageBoxes::Buttons::yesNoCancel:
        break;
    }
    return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
}

QString shownText(const std::string& text)
{
    // Decodes with the explicit length, taking the bytes as UTF-8, and turns each \r\n pair into
    // \n; a lone \r stays.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).replace("\r\n", "\n");
}

} // namespace

IMessageBoxes::Answer QtMessageBoxes::show(void* owner, const std::string& text, Icon icon, Buttons buttons,
                                           const std::string& caption)
{
    // A command's work that runs while the window waits painting shows its boxes on the window's thread.
    if (QCoreApplication::instance() != nullptr && onPaintingWorkThread()) {
        // The answer starts as the unattended one; the blocking connection lets the lambda write
        // into it by reference while this thread waits.
        Answer answer = unattendedAnswer(buttons);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                // The box waits for the administrator, not the work: the normal cursor while it is up.
                QApplication::setOverrideCursor(Qt::ArrowCursor);
                // On the window's thread this recursive call takes the modal path further down.
                answer = show(owner, text, icon, buttons, caption);
                QApplication::restoreOverrideCursor();
            },
            Qt::BlockingQueuedConnection);
        return answer;
    }
    // Without an application there is no event loop to show a box in, so this case is logged like
    // a call from a foreign thread.
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        logUnattendedMessageBox("not the window's thread", text, icon, buttons, caption);
        return unattendedAnswer(buttons);
    }
    // With no owner and no active window the parent is null and the box is a top-level window.
    QWidget* parent = owner ? static_cast<QWidget*>(owner) : QApplication::activeWindow();
    QMessageBox box(boxIcon(icon), shownText(caption), shownText(text), boxButtons(buttons), parent);
    box.exec();
    // clickedButton is null when the box closed without a button; standardButton then gives
    // NoButton, which reaches the default case.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return Answer::ok;
    case QMessageBox::Yes:
        return Answer::yes;
    case QMessageBox::No:
        return Answer::no;
    case QMessageBox::Cancel:
        return Answer::cancel;
    default:
        // Closed without a button (Escape on a box without Cancel, or a quit request).
        return unattendedAnswer(buttons);
    }
}

void QtMessageBoxes::showError(void* parent, const std::string& message, const std::string& caption)
{
    show(parent, message, Icon::error, Buttons::ok, caption);
}

} // namespace monitor::ui
