#pragma once

#include <QUrl>
#include <string>
#include <vector>

namespace QuorKit {

// Opening what the user asked to see (a help page, a folder, a file shown in the file manager)
// through the workspace client. When this desktop has nothing to open it with, the user is told so
// in a message window titled `title` (the workspace client has logged the launcher's reason): a
// command never does nothing without a word. Main thread only.
bool openForUser(const QUrl& url, const std::string& title);
bool revealForUser(const std::vector<QUrl>& files, const std::string& title);

// A message window, in front, that leaves the caller to go on (not modal). Over an open modal
// window it is that window's child, so that it can be read and closed.
void tellUser(const std::string& title, const std::string& text);

}  // namespace QuorKit
