#pragma once

#include <QRect>

namespace brisel3 {

// A child's frame given from the window's lower-left corner, as Qt geometry from the top-left.
inline QRect frameFromBottomLeft(int windowHeight, int x, int y, int width, int height)
{
    return QRect(x, windowHeight - y - height, width, height);
}

} // namespace brisel3
