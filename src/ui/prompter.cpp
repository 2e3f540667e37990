/*
 * Shows a QMessageBox with the information icon. The requested buttons are mapped to standard
 * buttons, and Ask remembers which of them counts as a yes.
 */
#include "ui/prompter.h"

#include <QMessageBox>

#include "ui/qt_text.h"

namespace qp {

bool QtPrompter::Ask(std::string_view text, std::string_view title, Buttons buttons,
                     bool systemModal) {
  QMessageBox box(QMessageBox::Information, ToQt(title), ToQt(text), QMessageBox::NoButton,
                  parent_);
  // OK is the yes answer for kOk and kOkCancel; only kYesNo changes it. Cancel, No or closing the
  // box returns false.
  QMessageBox::StandardButton yes = QMessageBox::Ok;
  switch (buttons) {
    case Buttons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case Buttons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case Buttons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      yes = QMessageBox::Yes;
      break;
  }
  // Without a parent there is no window to block, so the box is made application-modal.
  box.setWindowModality(systemModal || !parent_ ? Qt::ApplicationModal : Qt::WindowModal);
  if (systemModal) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return box.exec() == yes;
}

}  // namespace qp
