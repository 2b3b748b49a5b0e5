/*
 * Keeps the tree in one growing vector whose index is the node's id. Delete only marks a node dead
 * and unlinks it, so ids are not reused and a stale id is answered with kNone, an empty text or an
 * empty list. roots_ and each node's children hold ids in insertion order.
 */
#include "registrar/DeviceTree.h"

#include <algorithm>

namespace qlx::registrar {

int DeviceTree::Insert(int parent, std::string text) {
  const int id = static_cast<int>(nodes_.size());
  // A dead or unknown parent puts the node at the root instead of failing.
  const int owner = Alive(parent) ? parent : kNone;
  Node node;
  node.text = std::move(text);
  node.parent = owner;
  nodes_.push_back(std::move(node));
  (owner == kNone ? roots_ : nodes_[static_cast<size_t>(owner)].children).push_back(id);
  return id;
}

bool DeviceTree::Alive(int node) const {
  return node >= 0 && static_cast<size_t>(node) < nodes_.size() && nodes_[static_cast<size_t>(node)].alive;
}

void DeviceTree::DeleteChildren(int node) {
  if (!Alive(node)) return;
  // A copy, because Delete removes each child from the very vector being walked.
  const std::vector<int> children = nodes_[static_cast<size_t>(node)].children;
  for (int child : children) Delete(child);
}

void DeviceTree::Delete(int node) {
  if (!Alive(node)) return;
  DeleteChildren(node);
  Node& n = nodes_[static_cast<size_t>(node)];
  auto& siblings = n.parent == kNone ? roots_ : nodes_[static_cast<size_t>(n.parent)].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
  n.alive = false;
  n.children.clear();
  if (selected == node) selected = kNone;
}

const std::string& DeviceTree::Text(int node) const {
  static const std::string kEmpty;
  return Alive(node) ? nodes_[static_cast<size_t>(node)].text : kEmpty;
}

int DeviceTree::Parent(int node) const { return Alive(node) ? nodes_[static_cast<size_t>(node)].parent : kNone; }

const std::vector<int>& DeviceTree::Children(int node) const {
  static const std::vector<int> kEmpty;
  // Must come before the Alive test, which rejects kNone.
  if (node == kNone) return roots_;
  return Alive(node) ? nodes_[static_cast<size_t>(node)].children : kEmpty;
}

int DeviceTree::FirstChild(int node) const {
  const auto& children = Children(node);
  return children.empty() ? kNone : children.front();
}

int DeviceTree::Find(int parent, const std::string& text) const {
  for (int child : Children(parent)) {
    if (Text(child) == text) return child;
  }
  return kNone;
}

void DeviceTree::Expand(int node) {
  if (Alive(node)) nodes_[static_cast<size_t>(node)].expanded = true;
}

bool DeviceTree::Expanded(int node) const { return Alive(node) && nodes_[static_cast<size_t>(node)].expanded; }

// Ask before deleting the node, since a dead one gives kNone. Among siblings 3, 5, 7 node 5 gives
// 7 and node 7 gives 5; an only child gives its parent, and a lone root kNone.
int DeviceTree::Neighbour(int node) const {
  if (!Alive(node)) return kNone;
  const auto& siblings = Children(Parent(node));
  const auto it = std::find(siblings.begin(), siblings.end(), node);
  if (it != siblings.end() && it + 1 != siblings.end()) return *(it + 1);
  if (it != siblings.begin() && it != siblings.end()) return *(it - 1);
  return Parent(node);
}

}  // namespace qlx::registrar
