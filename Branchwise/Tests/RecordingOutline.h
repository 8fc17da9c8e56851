/*
 * Gives tests a text notation for trees and a view without a screen. Text becomes items through
 * forest, and render writes items and mirror rows back in one form, so results compare as strings.
 * An insert, removal or move is first checked by the mirror, applied only if it fits, and then
 * recorded, so an onCall probe sees the rows already changed. A full reload instead rebuilds the
 * mirror from the attached source.
 */
#pragma once

// Test doubles: an item type with a compact text form, and a view that records every call,
// keeps the rows it was told about in an OutlineMirror, and flags any call the mirror refuses.

#include <cctype>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Branchwise/OutlineMirror.h"
#include "Branchwise/OutlineTarget.h"

namespace bwtest {

struct Item {
  std::string id;
  std::string title;
  std::vector<Item> children;
  // Compares the children as well, so two items are equal only if their whole subtrees are.
  bool operator==(const Item&) const = default;
};

// "A(A1 A2:x(A21)) B": ids, an optional ":title" (the title is the id otherwise), children in
// parentheses.
inline std::vector<Item> parseForest(const std::string& text, std::size_t& pos) {
  std::vector<Item> out;
  auto skip = [&] {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  };
  auto word = [&] {
    std::string w;
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
    while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) ||
                                 text[pos] == '_' || text[pos] == '-')) {
      w += text[pos++];
    }
    return w;
  };
  for (skip(); pos < text.size() && text[pos] != ')'; skip()) {
    Item item;
    item.id = word();
    item.title = item.id;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      item.title = word();
    }
    if (pos < text.size() && text[pos] == '(') {
      ++pos;
      // The nested call shares pos and stops on the closing parenthesis without taking it; the
      // caller steps over it. In "A(A1) B" the nested call starts at 2 and stops at 4, and the
      // outer loop goes on from 5.
      item.children = parseForest(text, pos);
      ++pos;  // ')'
    }
    out.push_back(std::move(item));
  }
  return out;
}

inline std::vector<Item> forest(const std::string& text) {
  std::size_t pos = 0;
  return parseForest(text, pos);
}

// The same compact form, ids only, for rows and snapshots.
template <class Rows, class IDOf, class KidsOf>
std::string render(const Rows& rows, IDOf idOf, KidsOf kidsOf) {
  // Parentheses appear only around a non-empty list, so a leaf is just its id. Titles are left
  // out, which means a changed value does not show here but only as a reload call.
  std::string out;
  for (const auto& r : rows) {
    if (!out.empty()) out += ' ';
    out += idOf(r);
    const auto& kids = kidsOf(r);
    if (!kids.empty()) out += "(" + render(kids, idOf, kidsOf) + ")";
  }
  return out;
}

inline std::string render(const std::vector<Item>& items) {
  return render(
      items, [](const Item& i) { return i.id; },
      [](const Item& i) -> const std::vector<Item>& { return i.children; });
}

inline std::string render(const std::vector<Branchwise::OutlineRow<std::string>>& rows) {
  using Row = Branchwise::OutlineRow<std::string>;
  return render(
      rows, [](const Row& r) { return r.id; },
      [](const Row& r) -> const std::vector<Row>& { return r.children; });
}

inline std::string describeParent(const Branchwise::OutlineRef<std::string>& ref) {
  return ref.id ? *ref.id : std::string("top");
}

class RecordingOutline final : public Branchwise::OutlineTarget<Item> {
 public:
  using Source = Branchwise::OutlineSource<Item>;

  std::vector<std::string> calls;
  std::vector<std::string> refused;                      // calls the rows could not take
  std::vector<std::function<void()>> pendingAnimations;  // run by the test
  std::function<void(const std::string& call)> onCall;   // probes the source mid-batch
  std::unordered_set<std::string> expanded;
  bool allExpanded = true;
  int openBatches = 0;

  Branchwise::OutlineMirror<std::string> mirror;
  Source* source = nullptr;

  void setDataSource(Source* s) override { source = s; }
  Source* dataSource() const override { return source; }

  void beginUpdates() override {
    ++openBatches;
    record("begin");
  }
  void endUpdates() override {
    --openBatches;
    record("end");
  }
  int numberOfChildren(const Ref& parent) override {
    // Counts the rows this view holds, not those the source reports, so a source can notice that
    // the two have drifted apart. A parent the mirror does not know counts as having no children.
    const auto* list = mirror.childrenOf(parent);
    return list ? static_cast<int>(list->size()) : 0;
  }
  void insertItem(int index, const Ref& parent,
                  const Branchwise::OutlineRow<std::string>& row) override {
    const std::string call = "insert " + render({row}) + " at " + std::to_string(index) + " in " +
                             describeParent(parent);
    if (mirror.canInsert(index, parent, row)) {
      mirror.insert(index, parent, row);
    } else {
      // The rows stay as they were, but the call is still recorded below, so it appears in both
      // lists.
      refused.push_back(call);
    }
    record(call);
  }
  void removeItem(int index, const Ref& parent) override {
    std::string call = "remove " + std::to_string(index) + " in " + describeParent(parent);
    if (mirror.canRemove(index, parent)) {
      // The id has to be read before the removal, because afterwards the index names another row
      // or none. A refused call keeps the text without an id.
      call = "remove " + (*mirror.childrenOf(parent))[index]->id + " at " + std::to_string(index) +
             " in " + describeParent(parent);
      mirror.remove(index, parent);
    } else {
      refused.push_back(call);
    }
    record(call);
  }
  void moveItem(int from, const Ref& fromParent, int to, const Ref& toParent) override {
    const std::string call = "move " + std::to_string(from) + " in " + describeParent(fromParent) +
                             " to " + std::to_string(to) + " in " + describeParent(toParent);
    if (mirror.canMove(from, fromParent, to, toParent)) {
      mirror.move(from, fromParent, to, toParent);
    } else {
      refused.push_back(call);
    }
    record(call);
  }
  void reloadItem(const std::string& id) override { record("reload " + id); }
  void reloadData() override {
    if (source) {
      // Asks the source for the whole tree again, which also repairs rows that had gone wrong.
      // Without a source there is nothing to show.
      mirror.rebuildFrom(*source);
    } else {
      mirror.clear();
    }
    record("reloadData");
  }
  int rowForItem(const std::string& id) override {
    int found = -1;
    // Walks the visible rows from the top; the callback returns true to go on and false to stop.
    // An item that is unknown or inside a collapsed parent is not met, which leaves -1.
    mirror.forEachVisibleRow(isExpandedRow(), [&](const auto& row, int index) {
      if (row.id != id) return true;
      found = index;
      return false;
    });
    return found;
  }
  std::optional<std::string> itemAtRow(int wanted) override {
    std::optional<std::string> found;
    mirror.forEachVisibleRow(isExpandedRow(), [&](const auto& row, int index) {
      if (index != wanted) return true;
      found = row.id;
      return false;
    });
    return found;
  }
  void noteHeightOfRowsChanged(const std::vector<int>& rows) override {
    std::string text = "heights [";
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? " " : "") + std::to_string(rows[i]);
    record(text + "]");
  }
  bool isItemExpanded(const std::string& id) override {
    // While allExpanded is true the set is not consulted, so a test has to turn it off before
    // collapsing a single item has an effect.
    return allExpanded || expanded.contains(id);
  }
  void setItemExpanded(const std::string& id, bool value) override {
    if (value) {
      expanded.insert(id);
    } else {
      expanded.erase(id);
    }
  }
  void afterAnimations(std::function<void()> handler) override {
    pendingAnimations.push_back(std::move(handler));
  }

  void runAnimations() {
    // The handlers are moved out first, so one that queues another does not change the list being
    // walked; the new one waits for the next run. The clear is needed because a moved-from vector
    // is not guaranteed to be empty.
    auto handlers = std::move(pendingAnimations);
    pendingAnimations.clear();
    for (auto& h : handlers) h();
  }

  std::string rows() const { return render(mirror.rows()); }

  // Calls that change rows, without the batch brackets.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c != "begin" && c != "end") out.push_back(c);
    }
    return out;
  }

 private:
  std::function<bool(const Branchwise::OutlineMirror<std::string>::Row&)> isExpandedRow() {
    return [this](const auto& row) { return isItemExpanded(row.id); };
  }
  void record(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
  }
};

}  // namespace bwtest
