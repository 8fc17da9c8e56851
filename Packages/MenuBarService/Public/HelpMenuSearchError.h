#pragma once

#include <exception>

namespace MenuBarService {

// The target's Help menu has no search field to take the query (most Linux applications' have
// none): nothing was searched, and the menu opened to look for it was closed again. `what()` is
// the sentence for the user.
struct NoHelpSearchFieldError final : std::exception {
  const char* what() const noexcept override;
};

}  // namespace MenuBarService
