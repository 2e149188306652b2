// Dialog units, the unit the windows' layouts are given in: a quarter of the
// font's average character width horizontally and an eighth of its height
// vertically, so the layout grows with the user's font as the text does.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace telvan::app {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;  // horizontal dialog units to pixels
    int Y(int units) const;  // vertical dialog units to pixels
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int BaseWidth() const { return m_baseWidth; }
    int BaseHeight() const { return m_baseHeight; }

    // The base units of the reference dialog font (8-point shell font at 96
    // dpi), for which the resize rule's pixel margins were chosen.
    static constexpr int kReferenceBaseWidth = 6;
    static constexpr int kReferenceBaseHeight = 13;
    // A pixel distance chosen for the reference font, scaled to this font.
    int ScaledX(int referencePixels) const;
    int ScaledY(int referencePixels) const;

private:
    int m_baseWidth;
    int m_baseHeight;
};

// A static text (or a check box) keeps its place but grows to show its whole
// text: the user's font may run wider than the average character width suggests.
void GrowToText(QWidget* label);

}  // namespace telvan::app
