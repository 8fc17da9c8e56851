#pragma once

// Random forests over a small id pool, so that pairs share, lose and gain ids and reshape.

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "RecordingOutline.h"

namespace bwtest {

inline std::vector<Item> randomForest(std::mt19937& rng, int poolSize, int maxNodes) {
  std::vector<std::string> pool;
  for (int i = 0; i < poolSize; ++i) pool.push_back("n" + std::to_string(i));
  std::shuffle(pool.begin(), pool.end(), rng);
  const int count = std::uniform_int_distribution<int>(0, maxNodes)(rng);
  // Parent of node i is -1 (top level) or an earlier node, so the shape is always a forest.
  std::vector<int> parent(count);
  std::vector<std::string> titles(count);
  for (int i = 0; i < count; ++i) {
    parent[i] = std::uniform_int_distribution<int>(-1, i - 1)(rng);
    titles[i] = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? "changed" : "";
  }
  auto build = [&](auto& self, int of) -> std::vector<Item> {
    std::vector<Item> kids;
    for (int i = 0; i < count; ++i) {
      if (parent[i] != of) continue;
      Item item{pool[i], pool[i] + titles[i], self(self, i)};
      kids.push_back(std::move(item));
    }
    std::shuffle(kids.begin(), kids.end(), rng);
    return kids;
  };
  return build(build, -1);
}

}  // namespace bwtest

namespace bwtest {

// A forest derived from `base` by a few random edits (removals, insertions, moves, value
// changes), so that most ids are kept and the shapes are close, as between two real updates.
inline std::vector<Item> mutatedForest(std::mt19937& rng, std::vector<Item> base, int poolSize) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Every children list of the forest, the top level first.
  auto lists = [&](auto& self, std::vector<Item>& list,
                   std::vector<std::vector<Item>*>& out) -> void {
    out.push_back(&list);
    for (Item& item : list) self(self, item.children, out);
  };
  auto used = [&](auto& self, const std::vector<Item>& list, std::set<std::string>& out) -> void {
    for (const Item& item : list) {
      out.insert(item.id);
      self(self, item.children, out);
    }
  };
  const int edits = 1 + pick(8);
  for (int e = 0; e < edits; ++e) {
    std::vector<std::vector<Item>*> all;
    lists(lists, base, all);
    std::vector<std::vector<Item>*> nonEmpty;
    for (auto* l : all) {
      if (!l->empty()) nonEmpty.push_back(l);
    }
    const int kind = pick(4);
    if (kind == 0 && !nonEmpty.empty()) {  // remove a node with its subtree
      auto* l = nonEmpty[pick(int(nonEmpty.size()))];
      l->erase(l->begin() + pick(int(l->size())));
    } else if (kind == 1) {  // insert a fresh leaf
      std::set<std::string> ids;
      used(used, base, ids);
      for (int i = 0; i < poolSize; ++i) {
        std::string id = "n" + std::to_string(i);
        if (ids.contains(id)) continue;
        auto* l = all[pick(int(all.size()))];
        l->insert(l->begin() + pick(int(l->size()) + 1), Item{id, id, {}});
        break;
      }
    } else if (kind == 2 && !nonEmpty.empty()) {  // move a node (not under itself)
      auto* from = nonEmpty[pick(int(nonEmpty.size()))];
      const int at = pick(int(from->size()));
      Item moving = (*from)[at];
      from->erase(from->begin() + at);
      std::vector<std::vector<Item>*> targets;
      lists(lists, base, targets);
      auto* to = targets[pick(int(targets.size()))];
      to->insert(to->begin() + pick(int(to->size()) + 1), std::move(moving));
    } else if (!nonEmpty.empty()) {  // change a value
      auto* l = nonEmpty[pick(int(nonEmpty.size()))];
      (*l)[pick(int(l->size()))].title += "'";
    }
  }
  return base;
}

}  // namespace bwtest

namespace bwtest {

// Two fixed parents sharing a pool of leaves, each leaf under either parent or absent, in random
// order: the shape where reorderings, moves between parents, insertions and removals meet.
inline std::vector<Item> randomTwoParents(std::mt19937& rng, int poolSize) {
  std::vector<Item> p{{"P", "P", {}}, {"Z", "Z", {}}};
  for (int i = 0; i < poolSize; ++i) {
    const int where = std::uniform_int_distribution<int>(0, 2)(rng);
    const std::string id = "k" + std::to_string(i);
    if (where < 2) p[where].children.push_back(Item{id, id, {}});
  }
  for (Item& parent : p) std::shuffle(parent.children.begin(), parent.children.end(), rng);
  return p;
}

}  // namespace bwtest
