#pragma once
// The device tree's nodes without a widget: text, parent, children, expansion and the selection.
#include <string>
#include <vector>

namespace qlx::registrar {

class DeviceTree {
 public:
  static constexpr int kNone = -1;

  // Appends a node under `parent` (kNone: at the root); its id never changes.
  int Insert(int parent, std::string text);
  // Deletes the node and everything below it.
  void Delete(int node);
  void DeleteChildren(int node);
  bool Alive(int node) const;
  const std::string& Text(int node) const;
  int Parent(int node) const;
  const std::vector<int>& Children(int node) const;  // kNone: the root nodes
  int FirstChild(int node) const;
  // The first child of `parent` with the text, kNone when there is none.
  int Find(int parent, const std::string& text) const;
  void Expand(int node);
  bool Expanded(int node) const;
  // Where the selection goes when the selected node is deleted: the next sibling, else the
  // previous one, else the parent.
  int Neighbour(int node) const;

  int selected = kNone;

 private:
  struct Node {
    std::string text;
    int parent = kNone;
    std::vector<int> children;
    bool expanded = false;
    bool alive = true;
  };
  std::vector<Node> nodes_;
  std::vector<int> roots_;
};

}  // namespace qlx::registrar
