#include "ui/program_icon.h"

#include <QSize>
#include <QString>

namespace qp {

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : kProgramIconSizes) {
    // With its size given, a file is read only when that size is first drawn.
    icon.addFile(QStringLiteral(":/icons/%1x%1/apps/io.github.qilvan.pelorin.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

}  // namespace qp
