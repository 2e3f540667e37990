// Messages and questions to the user. The window asks through this interface so that tests can
// answer in place of a person.
#pragma once

#include <string_view>

#include "platform/message_box.h"

class QWidget;

namespace qp {

class Prompter : public MessageBox {
 public:
  enum class Buttons { kOk, kOkCancel, kYesNo };
  // UI thread. Returns true for OK or Yes. `text` and `title` are system texts. With
  // `systemModal` the box stays above every window of the program.
  virtual bool Ask(std::string_view text, std::string_view title, Buttons buttons,
                   bool systemModal = false) = 0;

  void Show(std::string_view text, std::string_view title) override {
    Ask(text, title, Buttons::kOk);
  }
};

// Modal message boxes with the information icon. `parent` may be null; it is not owned.
class QtPrompter final : public Prompter {
 public:
  explicit QtPrompter(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  bool Ask(std::string_view text, std::string_view title, Buttons buttons,
           bool systemModal = false) override;

 private:
  QWidget* parent_;
};

}  // namespace qp
