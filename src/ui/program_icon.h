// The program's icon, for the window and the notification area: the PNGs of dist/icons, built
// into the program as a Qt resource, so it shows before and without an installation.
#pragma once

#include <QIcon>

namespace qp {

// The sizes the icon comes in, each drawn from dist/icons/io.github.qilvan.pelorin.svg.
inline constexpr int kProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Every size of the icon. Only PNGs, not the SVG: eight sizes leave Qt nothing to scale up, and
// the program needs no SVG plugin. UI thread, with a QGuiApplication.
QIcon ProgramIcon();

}  // namespace qp
