#pragma once

#include "monitor/service/channels/IChannel.h"
#include "monitor/service/presentation/PortListRows.h"

#include <QMetaType>

#include <memory>
#include <string>

class QGroupBox;
class QTableWidget;
class QTableWidgetItem;

Q_DECLARE_METATYPE(std::shared_ptr<monitor::IChannel>)

// List 1110 of the main window: one row per channel, the channel held by the row's first cell.
namespace monitor::ui {

inline constexpr int kPortColumns = 6;

// The six columns with their titles and widths, grid lines, single full-row selection, no editing.
void setUpPortList(QTableWidget& list);

// Rebuilds the list from `source`, selects `select` (or keeps the selected channel's account, else the
// first row) and writes the caption of the list's group box.
void fillPortList(QTableWidget& list, QGroupBox& caption, const PortListSource& source, const IChannel* select);

// A cell's text, and the same as its tooltip: the columns keep their widths, so a long state is cut.
void setCellText(QTableWidgetItem& cell, const std::string& text);

// The channel of a row; none for a row that does not exist.
std::shared_ptr<IChannel> rowChannel(const QTableWidget& list, int row);
// The rows of `channel` hold no channel any more (it is leaving the manager's list).
void clearRowChannel(QTableWidget& list, const IChannel* channel);

// A row's image (monitor::PortImage), kept with the row so that it can be read back.
void setRowImage(QTableWidget& list, int row, int image);
int rowImage(const QTableWidget& list, int row);

} // namespace monitor::ui
