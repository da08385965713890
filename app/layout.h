// Design positions are in twips; 15 twips make one pixel at 96 dpi, and Qt
// scales pixels for high-density screens.
#pragma once

#include <QRect>
#include <QSize>

namespace harvelin {

constexpr int kTwipsPerPixel = 15;

constexpr int TwipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}
inline QRect Twips(int left, int top, int width, int height) {
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                 TwipsToPixels(height));
}
inline QSize TwipsSize(int width, int height) {
    return QSize(TwipsToPixels(width), TwipsToPixels(height));
}

}  // namespace harvelin
