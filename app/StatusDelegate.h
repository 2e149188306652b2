// Draws the Status cell as a progress bar carrying the status text itself
// ("37%", "Ready", "Complete" or a failure text).
#pragma once

#include <QStyledItemDelegate>

namespace telvan::app {

class StatusDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace telvan::app
