#include "ui/desktop_channel.h"

#include <QApplication>
#include <QMetaObject>
#include <algorithm>
#include <string_view>
#include <vector>

#include "notify/digest_text.h"
#include "ui/tray_icon.h"

namespace qp {
namespace {

class DesktopChannel final : public NotifyChannel {
 public:
  DesktopChannel(TrayIcon& tray, bool message, bool sound)
      : tray_(tray), message_(message), sound_(sound) {}

  std::string Name() const override { return "desktop"; }

  Delivery Deliver(const Digest& digest, const std::atomic<bool>&) override {
    Delivery delivery;
    delivery.ok = !message_ || tray_.CanShowMessages();
    if (!delivery.ok) delivery.note = "no notification area to show it in";
    const QString title = QString::fromStdString(DigestTitle(digest));
    const QString text = QString::fromStdString(DesktopMessageText(digest));
    const bool warning = digest.kind == DigestKind::kStorm;
    TrayIcon* tray = &tray_;
    const bool message = message_;
    const bool sound = sound_;
    // Queued on the tray icon: a call still waiting when the icon goes is dropped with it.
    QMetaObject::invokeMethod(
        tray,
        [tray, title, text, warning, message, sound] {
          if (message) tray->ShowMessage(title, text, warning);
          if (sound) QApplication::beep();
        },
        Qt::QueuedConnection);
    return delivery;
  }

 private:
  TrayIcon& tray_;
  const bool message_;
  const bool sound_;
};

}  // namespace

std::unique_ptr<NotifyChannel> MakeDesktopChannel(TrayIcon& tray, bool message, bool sound) {
  return std::make_unique<DesktopChannel>(tray, message, sound);
}

std::string DesktopMessageText(const Digest& digest, int maxLines) {
  const std::string all = DigestText(digest);
  std::string_view rest(all);
  rest.remove_prefix(std::min(rest.size(), DigestTitle(digest).size()));
  // A storm's sentence follows its title after a full-width colon, the sites after a line feed.
  constexpr std::string_view kColon = "：";
  if (rest.starts_with(kColon)) rest.remove_prefix(kColon.size());
  if (rest.starts_with('\n')) rest.remove_prefix(1);

  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const size_t shown = std::min(lines.size(), static_cast<size_t>(std::max(maxLines, 1)));
  std::string text;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  if (shown < lines.size()) {
    // The sites left out, and those the digest itself only counted in its last line.
    size_t hidden = lines.size() - shown + static_cast<size_t>(digest.moreChanges);
    if (digest.moreChanges > 0) --hidden;
    text += "\n…另有 ";
    text += std::to_string(hidden);
    text += " 个网站";
  }
  return text;
}

}  // namespace qp
