#pragma once
// A small mutable tree of a parsed HTML page. The nodes live in one arena
// owned by the document and are linked by plain pointers, so a deep page is
// neither copied nor freed recursively; taking a node out of the tree only
// unlinks it.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::clip {

enum class NodeKind : unsigned char { document, element, text };

struct Attribute {
  std::string name;  // lower-cased
  std::string value;
};

struct Node {
  NodeKind kind = NodeKind::element;
  std::string tag;   // lower-cased element name; empty for text
  std::string text;  // the characters of a text node
  std::vector<Attribute> attrs;
  Node* parent = nullptr;
  Node* first = nullptr;  // first child
  Node* last = nullptr;   // last child
  Node* next = nullptr;   // next sibling
  Node* prev = nullptr;   // previous sibling

  bool is(std::string_view name) const { return kind == NodeKind::element && tag == name; }
  const std::string* attr(std::string_view name) const;
  void set_attr(std::string_view name, std::string value);
  void remove_attr(std::string_view name);
};

class Document {
 public:
  Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

  Node* root() const { return root_; }
  Node* make_element(std::string tag);
  Node* make_text(std::string text);
  std::size_t element_count() const { return elements_; }

 private:
  std::deque<Node> nodes_;
  Node* root_ = nullptr;
  std::size_t elements_ = 0;
};

// Parses with the HTML5 parser. None when the page has more elements than
// `max_elements` (counted after parsing, implied ones included). Comments
// and doctypes are left out.
std::optional<Document> parse_html(std::string_view html, std::size_t max_elements);

// Tree edits and walks; none of them recurses.
void append_child(Node* parent, Node* child);
void insert_before(Node* ref, Node* child);
void detach(Node* node);
// Moves every child of `from` to the end of `to`.
void move_children(Node* from, Node* to);
// The node after `node` in document order (its first child, else the next
// sibling of it or of the nearest ancestor that has one), staying below
// `scope`; with `skip_children` the subtree of `node` is passed over.
Node* next_node(Node* node, const Node* scope, bool skip_children = false);
// All elements below `scope` in document order.
std::vector<Node*> elements_below(Node* scope);
// A copy of the subtree in `doc`, outside any tree.
Node* clone_subtree(Document& doc, const Node* node);
// The text of the subtree, concatenated.
std::string text_content(const Node* node);
// The children, in order, as a list taken now (safe to edit the tree while
// going through it).
std::vector<Node*> children_of(const Node* node);
std::size_t child_count(const Node* node);

}  // namespace zazuv::clip
