// Draws the Status cell as a progress bar carrying the status text itself
// ("37%", "Ready", "Complete", "Paused at 37%", "Stopped at 37%" or a
// failure text).
#pragma once

#include <QFont>
#include <QStyledItemDelegate>

namespace telvan::app {

class StatusDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The font a status is drawn in.
    static QFont StatusFont(const QFont& base, int code);
};

}  // namespace telvan::app
