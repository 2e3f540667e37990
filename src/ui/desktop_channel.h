// The window's own channel ("desktop"): each digest as a message from the tray icon, and a beep
// when the user wants sound.
//
// Deliver only posts to the UI thread and returns. Waiting there would hold the channel's thread
// behind a modal dialog, and at the program's end the UI thread itself waits for the channel's
// thread while it destroys the notifier: a delivery that waited for it would never end.
#pragma once

#include <memory>
#include <string>

#include "notify/channels.h"

namespace qp {

class TrayIcon;

// `tray` must outlive the channel. `message`: the digest as a message from the icon; `sound`:
// the system's beep. A message that cannot show, for want of a notification area, counts as not
// delivered (the note says why); the beep and the taskbar's call for attention still happen.
std::unique_ptr<NotifyChannel> MakeDesktopChannel(TrayIcon& tray, bool message, bool sound);

// The message's text, UTF-8: the digest's text past its title, at most `maxLines` lines and a
// last one that counts the sites left out (a balloon shows only a few lines).
std::string DesktopMessageText(const Digest& digest, int maxLines = 10);

}  // namespace qp
