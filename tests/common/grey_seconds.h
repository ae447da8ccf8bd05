#pragma once
// The clips of grey seconds (scripts/make-test-media.sh) tell which second
// of the clip a picture belongs to: a flat grey of 16 + 10 * second in the
// limited range, the same on every pixel.
#include <QColor>
#include <QImage>

#include <cmath>
#include <cstdlib>

namespace lumora_test {

// The second a colour of such a clip stands for; -1 for anything not grey.
inline int grey_second(const QColor &c)
{
    if (std::abs(c.red() - c.green()) > 6 || std::abs(c.green() - c.blue()) > 6)
        return -1;
    return int(std::lround(c.green() * 219.0 / 255.0 / 10.0));
}

// The second the middle of `image` stands for.
inline int grey_second(const QImage &image)
{
    if (image.isNull())
        return -1;
    return grey_second(image.pixelColor(image.width() / 2, image.height() / 2));
}

} // namespace lumora_test
