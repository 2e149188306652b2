#include "StatusDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "FileListControlDlg.h"

namespace telvan::app {

QFont StatusDelegate::StatusFont(const QFont& base, int code) {
    // A failed row reads bold, so it stands out without its colour.
    QFont font = base;
    if (IsFailureStatus(code)) font.setBold(true);
    return font;
}

void StatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const QVariant codeData = index.data(FileListControlDlg::kStatusCodeRole);
    if (!codeData.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const int code = codeData.toInt();
    // The selection highlight stays visible behind the bar.
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());

    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.minimum = 0;
    bar.maximum = 100;
    // Failures show an empty bar with their text; more than 100 % a full one;
    // a paused or stopped file the part it had reached.
    const int reached = index.data(FileListControlDlg::kProgressRole).toInt();
    bar.progress = code == STATUS_COMPLETE ? 100 : std::clamp(code > 0 ? code : reached, 0, 100);
    if (IsFailureStatus(code)) bar.progress = 0;
    const QFont font = StatusFont(option.font, code);
    bar.fontMetrics = QFontMetrics(font);
    // The column is as wide as the longest status; should the user narrow it,
    // the text keeps both ends and the tooltip has it whole.
    bar.text = bar.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                          bar.rect.width() - 4);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.palette = option.palette;
    // Colour repeats what the text says: red for a failure, amber for a file
    // the user stopped.
    QColor textColour;
    if (IsFailureStatus(code)) textColour = QColor(0xb0, 0x00, 0x20);
    if (code == STATUS_STOPPED) textColour = QColor(0x8a, 0x4b, 0x00);
    if (textColour.isValid()) {
        bar.palette.setColor(QPalette::WindowText, textColour);
        bar.palette.setColor(QPalette::Text, textColour);
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    painter->setFont(font);
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    painter->restore();
}

}  // namespace telvan::app
