#pragma once

#include <QRect>

namespace brisel3 {

// A child's frame {x, y, width, height}, measured from the lower-left corner of the window's
// content, as the windows were drawn.
struct Frame
{
    int x, y, width, height;
};

// The frame as Qt geometry, measured from the top-left corner of a window `windowHeight` high.
inline QRect frameFromBottomLeft(int windowHeight, Frame frame)
{
    return QRect(frame.x, windowHeight - frame.y - frame.height, frame.width, frame.height);
}

} // namespace brisel3
