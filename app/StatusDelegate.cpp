#include "StatusDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "FileListControlDlg.h"

namespace telvan::app {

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
    // Failures show an empty bar with their text; more than 100 % a full one.
    bar.progress = code == STATUS_COMPLETE ? 100 : std::clamp(code, 0, 100);
    // A text wider than the column keeps its beginning, which tells the status.
    bar.text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                             bar.rect.width() - 4);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    if (code < 0) bar.palette.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

}  // namespace telvan::app
