// The three 24x24 pictures of the row states, drawn rather than loaded so the program carries
// no image files.
#pragma once

#include <QIcon>
#include <array>

namespace qp {

inline constexpr int kStatePictureSize = 24;

// Indexed by row state: 0 green disc with a white tick, 1 red disc with a white cross, 2 blue
// arrow to the right. State 3 (not yet checked) has no picture. UI thread, after the
// application object exists.
std::array<QIcon, 3> MakeStatePictures();

}  // namespace qp
