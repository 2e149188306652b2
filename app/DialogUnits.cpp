/*
 * Converts dialog units, and pixel distances chosen for the reference font, into pixels for one
 * font, using base units measured once when the object is built; GrowToText enlarges a widget to
 * its size hint.
 */
#include "DialogUnits.h"

#include <algorithm>

#include <QFontMetrics>

namespace telvan::app {

namespace {

// Rounded a * b / c, as the dialog manager computes its conversions.
int MulDiv(int a, int b, int c) {
    // Multiplies in 64 bits so the product cannot overflow int, then rounds half away from zero;
    // for example 10 units at base width 7 gives 70, plus 2 is 72, divided by 4 is 18.
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product >= 0 ? product + c / 2 : product - c / 2) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // Average width of the 52 Latin letters, rounded, and the full line height.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Twice the average is letters / 26; adding 1 and halving rounds it. For example, 312 pixels
    // gives 12, then 13 / 2 = 6; the max keeps the base from being 0.
    m_baseWidth = std::max(1, (letters / 26 + 1) / 2);
    m_baseHeight = std::max(1, metrics.height());
}

int DialogUnits::X(int units) const { return MulDiv(units, m_baseWidth, 4); }
int DialogUnits::Y(int units) const { return MulDiv(units, m_baseHeight, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

void GrowToText(QWidget* label) {
    const QSize hint = label->sizeHint();
    label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
}

// For example, 120 reference pixels at base width 7 gives (840 + 3) / 6 = 140.
int DialogUnits::ScaledX(int referencePixels) const {
    return MulDiv(referencePixels, m_baseWidth, kReferenceBaseWidth);
}
int DialogUnits::ScaledY(int referencePixels) const {
    return MulDiv(referencePixels, m_baseHeight, kReferenceBaseHeight);
}

}  // namespace telvan::app
