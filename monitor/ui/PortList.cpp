/*
 * Builds and reads back the port table of the main window. setUpPortList shapes the columns once,
 * fillPortList rebuilds every row from what buildPortList computes, and the other functions read
 * or change single rows. Each row's channel and image number live as item data on its first cell
 * under two user roles, so code that needs them goes through rowChannel and rowImage rather than
 * the cell text. fillPortList reads the current selection before it clears the rows, and every
 * image reaches the screen through portIcon, which falls back to image 0 for numbers out of range.
 */
#include "monitor/ui/PortList.h"

#include "monitor/ui/MonitorImages.h"
#include "monitor/ui/UiGuards.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableWidget>

#include <array>
#include <optional>

namespace monitor::ui {
namespace {

// Both roles are used on column 0 only; the other cells of a row hold text alone.
constexpr int kChannelRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

struct Column {
    const char* title;
    int width;
};
// One entry per column in display order; the widths go to setColumnWidth in pixels, and the last
// column still stretches to fill the table.
const std::array<Column, kPortColumns> kColumns{{{"Port ID", 70},
                                                 {"SIP Port", 55},
                                                 {"Skype\u2122 account", 140},
                                                 {"PBX status", 90},
                                                 {"Skype\u2122 status", 190},
                                                 {"Credit", 70}}};

// Made once, after the application: the list's icons are drawn in code.
const QIcon& portIcon(int image)
{
    // Built on the first call and kept from then on; each index from 0 to kPortImageCount - 1 gets
    // its own icon.
    static const std::array<QIcon, kPortImageCount> icons = [] {
        std::array<QIcon, kPortImageCount> made;
        for (int index = 0; index < kPortImageCount; ++index)
            made[static_cast<std::size_t>(index)] = QIcon(portImage(index));
        return made;
    }();
    // An out-of-range image such as -1 or kPortImageCount shows icon 0 instead of indexing past
    // the array.
    return icons[static_cast<std::size_t>(image >= 0 && image < kPortImageCount ? image : 0)];
}

// The new item belongs to the caller until setItem hands it to the table.
QTableWidgetItem* textItem(const std::string& text)
{
    auto* item = new QTableWidgetItem;
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setCellText(*item, text);
    return item;
}

} // namespace

void setUpPortList(QTableWidget& list)
{
    list.setColumnCount(kPortColumns);
    for (int column = 0; column < kPortColumns; ++column) {
        const Column& shape = kColumns[static_cast<std::size_t>(column)];
        auto* header = new QTableWidgetItem(QString::fromUtf8(shape.title));
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        list.setHorizontalHeaderItem(column, header);
        list.setColumnWidth(column, shape.width);
    }
    list.setShowGrid(true);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.verticalHeader()->hide();
    list.horizontalHeader()->setHighlightSections(false);
    list.horizontalHeader()->setStretchLastSection(true);
    list.setWordWrap(false);
    // Tab leaves the list for the buttons, as a list view's does; the arrows move the selection.
    list.setTabKeyNavigation(false);
    list.setIconSize(QSize(16, 16));
}

void fillPortList(QTableWidget& list, QGroupBox& caption, const PortListSource& source, const IChannel* select)
{
    CStopRedraw stopRedraw(list);
    CWaitCursor waitCursor;
    std::optional<int> selectedAccount;
    // The selected row's account is read before clearContents removes the rows, so buildPortList
    // can select that account again even when its row has moved.
    if (const QModelIndexList rows = list.selectionModel()->selectedRows(); !rows.isEmpty()) {
        if (const auto selected = rowChannel(list, rows.first().row()))
            selectedAccount = selected->profile().account;
    }

    const PortListFill fill = buildPortList(source, select, selectedAccount);
    // clearContents keeps the header items set by setUpPortList; setRowCount then shrinks or grows
    // the table to the new count.
    list.clearContents();
    list.setRowCount(static_cast<int>(fill.rows.size()));
    for (int row = 0; row < static_cast<int>(fill.rows.size()); ++row) {
        const PortListRow& entry = fill.rows[static_cast<std::size_t>(row)];
        for (int column = 0; column < kPortColumns; ++column)
            list.setItem(row, column, textItem(entry.columns[static_cast<std::size_t>(column)]));
        // The shared_ptr stored in the cell keeps the channel alive as long as the cell holds it;
        // clearRowChannel drops it.
        list.item(row, 0)->setData(kChannelRole, QVariant::fromValue(entry.channel));
        setRowImage(list, row, entry.image);
    }
    // A negative fill.selected leaves no row selected; otherwise setCurrentCell moves the current
    // index and selectRow marks the full row.
    if (fill.selected >= 0) {
        list.setCurrentCell(fill.selected, 0);
        list.selectRow(fill.selected);
    }
    caption.setTitle(QString::fromStdString(fill.caption));
}

void setCellText(QTableWidgetItem& cell, const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    cell.setText(shown);
    cell.setToolTip(shown);
}

std::shared_ptr<IChannel> rowChannel(const QTableWidget& list, int row)
{
    // A negative row gives null without asking the table, and QTableWidget::item gives null past
    // the last row, so any row out of range yields an empty pointer.
    const QTableWidgetItem* item = row >= 0 ? list.item(row, 0) : nullptr;
    return item ? item->data(kChannelRole).value<std::shared_ptr<IChannel>>() : nullptr;
}

void clearRowChannel(QTableWidget& list, const IChannel* channel)
{
    if (!channel)
        return;
    for (int row = 0; row < list.rowCount(); ++row) {
        // Compares raw pointers and goes on past a match, so every row holding this channel is
        // cleared; the row's text and image stay.
        if (rowChannel(list, row).get() == channel)
            list.item(row, 0)->setData(kChannelRole, QVariant());
    }
}

void setRowImage(QTableWidget& list, int row, int image)
{
    QTableWidgetItem* item = list.item(row, 0);
    // A row without a first cell, such as one past rowCount, is left alone.
    if (!item)
        return;
    // The number is stored unclamped, so rowImage returns what was asked even when portIcon fell
    // back to icon 0.
    item->setData(kImageRole, image);
    item->setIcon(portIcon(image));
}

int rowImage(const QTableWidget& list, int row)
{
    const QTableWidgetItem* item = list.item(row, 0);
    // -1 marks a missing cell; a cell never given an image reads 0, as toInt does on an empty
    // variant.
    return item ? item->data(kImageRole).toInt() : -1;
}

} // namespace monitor::ui
