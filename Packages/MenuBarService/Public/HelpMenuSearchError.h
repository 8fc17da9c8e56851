#pragma once

#include <exception>

namespace MenuBarService {

// The target's Help menu has no search field to take the query (most Linux applications' have
// none), or its entries were gone before they could be looked at (`menuChanged`: the menu is made
// anew all the time): nothing was searched, and the menu opened to look for it was closed again.
// `what()` is the sentence for the user.
struct NoHelpSearchFieldError final : std::exception {
  NoHelpSearchFieldError() = default;
  explicit NoHelpSearchFieldError(bool menuChanged) : menuChanged(menuChanged) {}
  const char* what() const noexcept override;

  bool menuChanged = false;
};

}  // namespace MenuBarService
