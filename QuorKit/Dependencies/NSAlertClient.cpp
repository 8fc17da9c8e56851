/*
 * Runs a prepared message box modally and answers with a code made from the clicked button's place
 * in the box's button list.
 */
#include "QuorKit/Dependencies/NSAlertClient.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

NSAlertClient::NSAlertClient()
    : runModal(platform::unimplemented<std::int64_t(QMessageBox*)>("NSAlertClient.runModal",
                                                                   std::int64_t{1})) {}

NSAlertClient NSAlertClient::liveValue() {
  NSAlertClient c;
  c.runModal = [](QMessageBox* alert) -> std::int64_t {
    if (!alert) return 0;
    alert->exec();
    const auto buttons = alert->buttons();
    // Index 1 in this list answers 1001, and -1 means that no button was clicked.
    const int index = buttons.indexOf(alert->clickedButton());
    // Closed without a button (Escape with no cancel button): the cancel response.
    return index < 0 ? 0 : NSAlertFirstButtonReturn + index;
  };
  return c;
}

}  // namespace QuorKit
