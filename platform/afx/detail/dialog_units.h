// Dialog units: template positions scale with the dialog font. One horizontal unit is a
// quarter of the font's average character width, one vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>

namespace afx {

struct DialogBaseUnits {
    int width = 0;  // average character width in pixels
    int height = 0; // character height in pixels
};

// number * numerator / denominator, rounded half away from zero (0 divisor: -1).
int MulDiv(int number, int numerator, int denominator);

// The font a template's dialog uses: the system's sans font at the template's size
// (the face named by Windows templates does not exist here).
QFont DialogFont(int pointSize);

// Average width = (width of "A".."Z" "a".."z" / 26 + 1) / 2; height = the line height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

QRect DialogUnitsToPixels(const DialogBaseUnits& base, int x, int y, int cx, int cy);

} // namespace afx
