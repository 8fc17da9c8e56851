#pragma once

namespace platform {

// Visits a std::variant with one lambda per alternative:
// std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace platform
