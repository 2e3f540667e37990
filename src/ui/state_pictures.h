// The three 24x24 pictures of the row states, drawn rather than loaded so the program carries
// no image files.
#pragma once

#include <QIcon>
#include <QSize>
#include <array>
#include <functional>

class QPainter;

namespace qp {

inline constexpr int kStatePictureSize = 24;

// Indexed by row state: 0 green disc with a white tick, 1 red disc with a white cross, 2 blue
// arrow to the right. State 3 (not yet checked) has no picture. UI thread, after the
// application object exists.
std::array<QIcon, 3> MakeStatePictures();

// An icon of `size` logical pixels drawn by `draw` (in logical pixels, antialiased) at 1x, 2x
// and 3x, so that it stays sharp on a screen of high density (QT_SCALE_FACTOR=2) rather than
// being a 1x picture blown up. `fill`: the background, transparent by default.
QIcon DrawnIcon(QSize size, const std::function<void(QPainter&)>& draw,
                const QColor& fill = Qt::transparent);

}  // namespace qp
