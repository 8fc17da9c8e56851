#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Tavrel {

// A list held once and shared by its copies (a large menu's rows and a search's results run to
// tens of thousands, and every copy of them cost as much again). Lists with equal items compare
// equal, shared or not; a change copies first, so a holder of pointers into a list that keeps the
// list (`keepAlive`) reads what it pointed at for as long as it keeps it.
template <class T>
class SharedList final {
 public:
  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): the items
      : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& get() const { return items_ ? *items_ : none(); }
  operator const std::vector<T>&() const { return get(); }  // NOLINT: read as a list
  bool empty() const { return get().empty(); }
  std::size_t size() const { return get().size(); }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  const T& operator[](std::size_t i) const { return get()[i]; }
  const T& at(std::size_t i) const { return get().at(i); }
  const T& front() const { return get().front(); }
  const T& back() const { return get().back(); }

  // The items to change in place; a list shared with another holder is copied first.
  std::vector<T>& edit() {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() > 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    }
    return *items_;
  }

  // Keeps the items where they are for as long as it is held.
  std::shared_ptr<const void> keepAlive() const { return items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || a.get() == b.get();
  }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }
  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace Tavrel
