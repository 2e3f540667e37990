// Messages to the user, shown with an OK button.
#pragma once

#include <string_view>

namespace qp {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // UI thread. `text` and `title` are the system's texts. Returns when the user has answered
  // (at once when nobody can answer, as headless).
  virtual void Show(std::string_view text, std::string_view title) = 0;
};

// Headless: writes the message as one UTF-8 line to standard error.
class StderrMessageBox final : public MessageBox {
 public:
  void Show(std::string_view text, std::string_view title) override;
};

}  // namespace qp
