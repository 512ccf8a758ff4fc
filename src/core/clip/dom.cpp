/*
 * Turns the parser's output into a tree of its own and provides the edits and walks on it. Parsing
 * copies names, attributes and text out of the Gumbo tree, which is then destroyed, so the result
 * does not depend on it. The edits keep parent, sibling and first/last links in step, and those
 * that link a node detach it from its old place first. Walks follow these links or an explicit
 * stack instead of recursing, so depth costs no call stack.
 */
#include "core/clip/dom.hpp"

#include "core/clip/ascii_text.hpp"

#include <algorithm>

#include <gumbo.h>

namespace zazuv::clip {

const std::string* Node::attr(std::string_view name) const {
  for (const Attribute& a : attrs) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

// An existing attribute keeps its place in the list and only its value changes; a new one goes to
// the end.
void Node::set_attr(std::string_view name, std::string value) {
  for (Attribute& a : attrs) {
    if (a.name == name) {
      a.value = std::move(value);
      return;
    }
  }
  attrs.push_back({std::string(name), std::move(value)});
}

void Node::remove_attr(std::string_view name) {
  std::erase_if(attrs, [&](const Attribute& a) { return a.name == name; });
}

Document::Document() {
  // Growing a deque at its end does not move its elements, so this pointer and those handed out
  // later stay valid while nodes are added.
  root_ = &nodes_.emplace_back();
  root_->kind = NodeKind::document;
}

Node* Document::make_element(std::string tag) {
  Node* n = &nodes_.emplace_back();
  n->kind = NodeKind::element;
  n->tag = std::move(tag);
  ++elements_;
  return n;
}

Node* Document::make_text(std::string text) {
  Node* n = &nodes_.emplace_back();
  n->kind = NodeKind::text;
  n->text = std::move(text);
  return n;
}

namespace {


// Tags unknown to Gumbo have no normalized name, so theirs is cut out of the source text of the
// tag and lower-cased here.
std::string element_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return ascii::lower(std::string_view(piece.data, piece.length));
}

// Frees the parser's tree on every way out of the parse, including the early return at the element
// limit.
struct GumboOutputOwner {
  GumboOutput* out;
  ~GumboOutputOwner() { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

}  // namespace

std::optional<Document> parse_html(std::string_view html, std::size_t max_elements) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the parse errors are not wanted, only the tree
  GumboOutputOwner owner{gumbo_parse_with_options(&options, html.data(), html.size())};
  Document doc;
  struct Step {
    const GumboNode* from;
    Node* into;
  };
  std::vector<Step> todo;
  const GumboVector& top = owner.out->document->v.document.children;
  // Pushed last to first because the stack pops from the end: of children a, b, c, a comes off
  // first and its whole subtree is done before b, which makes appending yield document order.
  for (unsigned i = top.length; i-- > 0;) todo.push_back({static_cast<const GumboNode*>(top.data[i]), doc.root()});
  while (!todo.empty()) {
    const Step step = todo.back();
    todo.pop_back();
    switch (step.from->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = step.from->v.element;
        // Tested before the node is made, so a page with exactly max_elements passes and the next
        // element gives none.
        if (doc.element_count() >= max_elements) return std::nullopt;
        Node* n = doc.make_element(element_name(e));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          n->attrs.push_back({ascii::lower(a->name), a->value});
        }
        append_child(step.into, n);
        for (unsigned i = e.children.length; i-- > 0;) {
          todo.push_back({static_cast<const GumboNode*>(e.children.data[i]), n});
        }
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        append_child(step.into, doc.make_text(step.from->v.text.text));
        break;
      default:
        break;
    }
  }
  return doc;
}

void append_child(Node* parent, Node* child) {
  detach(child);
  child->parent = parent;
  child->prev = parent->last;
  if (parent->last != nullptr) parent->last->next = child;
  else parent->first = child;
  parent->last = child;
}

// `ref` must have a parent and must not be `child`. Detaching comes before ref->prev is read,
// because the child may itself be that previous sibling.
void insert_before(Node* ref, Node* child) {
  detach(child);
  Node* parent = ref->parent;
  child->parent = parent;
  child->next = ref;
  child->prev = ref->prev;
  if (ref->prev != nullptr) ref->prev->next = child;
  else parent->first = child;
  ref->prev = child;
}

// The node keeps its children, so a whole subtree moves as one; a node without a parent is left as
// it is.
void detach(Node* node) {
  Node* parent = node->parent;
  if (parent == nullptr) return;
  if (node->prev != nullptr) node->prev->next = node->next;
  else parent->first = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  else parent->last = node->prev;
  node->parent = node->next = node->prev = nullptr;
}

// Appending detaches the child, which advances from->first until it is null; `from` and `to` must
// therefore differ.
void move_children(Node* from, Node* to) {
  while (Node* k = from->first) append_child(to, k);
}

std::vector<Node*> children_of(const Node* node) {
  std::vector<Node*> out;
  for (Node* k = node->first; k != nullptr; k = k->next) out.push_back(k);
  return out;
}

std::size_t child_count(const Node* node) {
  std::size_t n = 0;
  for (Node* k = node->first; k != nullptr; k = k->next) ++n;
  return n;
}

// With scope holding a and b, and a holding x, the walk goes a, x, b: from x it climbs to a, finds
// b, and after b the climb reaches scope and ends with null.
Node* next_node(Node* node, const Node* scope, bool skip_children) {
  if (!skip_children && node->first != nullptr) return node->first;
  for (Node* n = node; n != nullptr && n != scope; n = n->parent) {
    if (n->next != nullptr) return n->next;
  }
  return nullptr;
}

std::vector<Node*> elements_below(Node* scope) {
  std::vector<Node*> out;
  for (Node* n = scope->first; n != nullptr; n = next_node(n, scope)) {
    if (n->kind == NodeKind::element) out.push_back(n);
  }
  return out;
}

Node* clone_subtree(Document& doc, const Node* node) {
  auto copy_one = [&](const Node* from) {
    Node* n = from->kind == NodeKind::text ? doc.make_text(from->text) : doc.make_element(from->tag);
    // Nodes other than text are made as elements, so the real kind is put back here; each one made
    // that way also adds to the document's element count.
    n->kind = from->kind;
    n->attrs = from->attrs;
    return n;
  };
  Node* top = copy_one(node);
  std::vector<std::pair<const Node*, Node*>> todo{{node, top}};
  while (!todo.empty()) {
    auto [from, into] = todo.back();
    todo.pop_back();
    for (const Node* k = from->first; k != nullptr; k = k->next) {
      Node* c = copy_one(k);
      append_child(into, c);
      if (k->first != nullptr) todo.push_back({k, c});
    }
  }
  return top;
}

std::string text_content(const Node* node) {
  if (node->kind == NodeKind::text) return node->text;
  std::string out;
  // The walk takes a mutable node, but nothing is changed through it here.
  Node* scope = const_cast<Node*>(node);
  for (Node* n = scope->first; n != nullptr; n = next_node(n, scope)) {
    if (n->kind == NodeKind::text) out += n->text;
  }
  return out;
}

}  // namespace zazuv::clip
