// A Qt generic plug-in that the whole-gateway run loads into the real monitor program
// (QT_QPA_GENERIC_PLUGINS=vtwindowshot:PATH): once the main window's port list has settled, the window grabs
// itself with Qt's own grab into the PNG file PATH and writes the list, found by its control id, as text to
// PATH.txt, one row a line with the columns between tabs. Each change of the list is written again, the
// picture before the text, so the text a reader sees always has its picture beside it.
#include "monitor/service/presentation/MonitorControlIds.h"

#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QPixmap>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

namespace {

class WindowShot final : public QObject {
public:
    explicit WindowShot(QString picturePath) : m_picture(std::move(picturePath))
    {
        connect(&m_timer, &QTimer::timeout, this, &WindowShot::look);
        m_timer.start(200);
    }

private:
    QWidget* mainWindow() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->objectName() == QString::number(monitor::ids::kMainDialog))
                return widget;
        }
        return nullptr;
    }

    static QString listText(const QTableWidget& list)
    {
        QString text;
        for (int row = 0; row < list.rowCount(); ++row) {
            for (int column = 0; column < list.columnCount(); ++column) {
                const QTableWidgetItem* item = list.item(row, column);
                text += (column ? "\t" : "") + (item ? item->text() : QString());
            }
            text += "\n";
        }
        return text;
    }

    // A list seen twice alike, 200 ms apart, has been painted: it is grabbed then.
    void look()
    {
        QWidget* window = mainWindow();
        auto* list = window ? window->findChild<QTableWidget*>(QString::number(monitor::ids::kPortList)) : nullptr;
        if (!list)
            return;
        const QString text = listText(*list);
        const bool settled = text == m_seen;
        m_seen = text;
        if (!settled || text == m_written)
            return;
        QSaveFile picture(m_picture);
        if (!picture.open(QIODevice::WriteOnly) || !window->grab().save(&picture, "PNG") || !picture.commit())
            return;
        QSaveFile listFile(m_picture + ".txt");
        if (listFile.open(QIODevice::WriteOnly) && listFile.write(text.toUtf8()) >= 0 && listFile.commit())
            m_written = text;
    }

    QString m_picture;
    QTimer m_timer;
    QString m_seen;
    QString m_written;
};

} // namespace

class WindowShotPlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_shot.json")

public:
    QObject* create(const QString& key, const QString& specification) override
    {
        if (key.compare("vtwindowshot", Qt::CaseInsensitive) != 0 || specification.isEmpty())
            return nullptr;
        return new WindowShot(specification);
    }
};

#include "window_shot_plugin.moc"
