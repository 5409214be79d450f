#include "controllers/scraper/common/document.hpp"

#include "controllers/scraper/common/detail/nesting.hpp"

// Modest's public api.h and its internal headers define the same types; the finder needs the
// internal ones, so only those are used here.
#include <modest/finder/finder.h>
#include <mycss/entry.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <myhtml/myhtml.h>
#include <myhtml/tree.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include "controllers/scraper/common/detail/selector_check.hpp"
#include "controllers/scraper/common/detail/selector_syntax.hpp"

namespace controllers::scraper::common {
namespace {

struct MyhtmlFree {
  void operator()(myhtml_t* p) const noexcept { myhtml_destroy(p); }
};
struct TreeFree {
  void operator()(myhtml_tree_t* p) const noexcept { myhtml_tree_destroy(p); }
};
struct MycssFree {
  void operator()(mycss_t* p) const noexcept { mycss_destroy(p, true); }
};
struct EntryFree {
  void operator()(mycss_entry_t* p) const noexcept { mycss_entry_destroy(p, true); }
};
struct FinderFree {
  void operator()(modest_finder_t* p) const noexcept { modest_finder_destroy(p, true); }
};
struct CollectionFree {
  void operator()(myhtml_collection_t* p) const noexcept { myhtml_collection_destroy(p); }
};
using MyhtmlPtr = std::unique_ptr<myhtml_t, MyhtmlFree>;
using TreePtr = std::unique_ptr<myhtml_tree_t, TreeFree>;
using MycssPtr = std::unique_ptr<mycss_t, MycssFree>;
using EntryPtr = std::unique_ptr<mycss_entry_t, EntryFree>;
using FinderPtr = std::unique_ptr<modest_finder_t, FinderFree>;
using CollectionPtr = std::unique_ptr<myhtml_collection_t, CollectionFree>;

bool isElement(myhtml_tree_node_t* node) {
  switch (myhtml_node_tag_id(node)) {
    case MyHTML_TAG__UNDEF:  // the document node
    case MyHTML_TAG__TEXT:
    case MyHTML_TAG__COMMENT:
    case MyHTML_TAG__DOCTYPE:
    case MyHTML_TAG__END_OF_FILE:
      return false;
    default:
      return true;
  }
}

// The node after `cur` in document order within the subtree of `stop`, or null past its end.
// Iterative: pages nest elements far deeper than a thread's stack would take recursion.
myhtml_tree_node_t* nextInTree(myhtml_tree_node_t* cur, myhtml_tree_node_t* stop) {
  if (myhtml_tree_node_t* child = myhtml_node_child(cur)) return child;
  while (cur != nullptr && cur != stop) {
    if (myhtml_tree_node_t* next = myhtml_node_next(cur)) return next;
    cur = myhtml_node_parent(cur);
  }
  return nullptr;
}

// Elements whose content the tokenizer reads as raw text (noscript too, as scripting is on).
bool isRawTextElement(myhtml_tree_node_t* node) {
  if (myhtml_node_namespace(node) != MyHTML_NAMESPACE_HTML) return false;
  switch (myhtml_node_tag_id(node)) {
    case MyHTML_TAG_STYLE:
    case MyHTML_TAG_XMP:
    case MyHTML_TAG_IFRAME:
    case MyHTML_TAG_NOEMBED:
    case MyHTML_TAG_NOFRAMES:
    case MyHTML_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

// Raw text as the HTML5 input stream gives it: CR LF and lone CR become LF, NUL becomes U+FFFD.
void appendRawText(std::string_view raw, std::string& out) {
  static constexpr std::string_view kSpecial("\r\0", 2);
  std::size_t i = 0;
  for (;;) {
    std::size_t j = raw.find_first_of(kSpecial, i);
    if (j == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, j - i));
    if (raw[j] == '\r') {
      out.push_back('\n');
      if (j + 1 < raw.size() && raw[j + 1] == '\n') ++j;
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i = j + 1;
  }
}

std::string_view nodeText(myhtml_tree_node_t* text) {
  std::size_t len = 0;
  const char* data = myhtml_node_text(text, &len);
  return data == nullptr ? std::string_view() : std::string_view(data, len);
}

// The source bytes of a raw-text node, when its recorded position lies inside the page.
std::optional<std::string_view> rawSource(myhtml_tree_node_t* text, std::string_view page) {
  myhtml_tree_node_t* parent = myhtml_node_parent(text);
  if (parent == nullptr || !isRawTextElement(parent)) return std::nullopt;
  myhtml_position_t pos = myhtml_node_raw_position(text);
  if (pos.begin > page.size() || pos.length > page.size() - pos.begin) return std::nullopt;
  return page.substr(pos.begin, pos.length);
}

// Modest decodes character references in a raw-text element whose content holds "</" followed
// by a letter (style, noscript, xmp ...; script is unaffected). Raw text is never decoded in
// HTML5, so such nodes are read back from the page itself.
void appendNodeText(myhtml_tree_node_t* text, std::string_view page, std::string& out) {
  if (std::optional<std::string_view> raw = rawSource(text, page)) {
    appendRawText(*raw, out);
  } else {
    out.append(nodeText(text));
  }
}

std::size_t nodeTextSize(myhtml_tree_node_t* text, std::string_view page) {
  if (std::optional<std::string_view> raw = rawSource(text, page)) return raw->size();
  return nodeText(text).size();
}

// The parser objects of one thread, made on its first document and kept until the thread ends
// and its last document is gone: setting them up costs more than parsing a small page. Also one
// idle tree, cleaned, for the thread's next document.
struct Parsers {
  // The selector side, made on the first query.
  struct Css {
    MycssPtr css;
    EntryPtr entry;  // declared after css, so it goes first
    FinderPtr finder;
  };

  MyhtmlPtr myhtml;
  TreePtr spare;  // declared after myhtml, so it goes first
  std::unique_ptr<Css> css;
  bool cssFailed = false;

  // A tree ready to parse into: the spare one when no other live document holds it.
  TreePtr takeTree() {
    TreePtr tree = std::move(spare);
    if (!tree) {
      tree.reset(myhtml_tree_create());
      if (!tree || myhtml_tree_init(tree.get(), myhtml.get()) != MyHTML_STATUS_OK) return nullptr;
    }
    // Scripting on: noscript content is raw text, as a browser with scripts enabled reads it.
    // Cleaning resets the flags, so they are set for every page.
    tree->flags = static_cast<myhtml_tree_flags>(tree->flags | MyHTML_TREE_FLAGS_SCRIPT);
    return tree;
  }

  // Keeps a finished tree for the next document; the pools of a tree grow to its largest page
  // and never shrink, so one that held a large page is let go.
  void giveBack(TreePtr tree, std::size_t pageSize) {
    static constexpr std::size_t kKeptPageLimit = 8u << 20;
    if (spare || pageSize > kKeptPageLimit) return;
    myhtml_tree_clean(tree.get());
    spare = std::move(tree);
  }

  Css* cssStack() {
    if (css || cssFailed) return css.get();
    auto made = std::make_unique<Css>();
    made->css.reset(mycss_create());
    if (made->css && mycss_init(made->css.get()) == MyCSS_STATUS_OK) {
      made->entry.reset(mycss_entry_create());
      if (made->entry && mycss_entry_init(made->css.get(), made->entry.get()) == MyCSS_STATUS_OK) {
        made->finder.reset(modest_finder_create_simple());
      }
    }
    if (!made->finder) {
      cssFailed = true;
      return nullptr;
    }
    css = std::move(made);
    return css.get();
  }

  // This thread's set, or null when the parser cannot be made (out of memory). Documents hold
  // the set too, so one that outlives its thread's cache (a static, say) still has its parser.
  static std::shared_ptr<Parsers> ofThisThread() {
    thread_local std::shared_ptr<Parsers> cached;
    if (cached) return cached;
    auto made = std::make_shared<Parsers>();
    made->myhtml.reset(myhtml_create());
    // Single mode: no parser threads, so each document is built on the calling thread.
    if (!made->myhtml || myhtml_init(made->myhtml.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) !=
                             MyHTML_STATUS_OK) {
      return nullptr;
    }
    cached = std::move(made);
    return cached;
  }
};

}  // namespace

struct Document::Impl {
  std::string_view page;
  std::shared_ptr<Parsers> parsers;  // declared first, so it goes last
  TreePtr tree;
  // Compiled lists belong to the thread's selector parser and go back to it with the document.
  std::map<std::string, mycss_selectors_list_t*, std::less<>> compiled;
  bool numbered = false;

  ~Impl() {
    if (!compiled.empty()) {
      mycss_selectors_t* parser = mycss_entry_selectors(parsers->css->entry.get());
      for (auto& [text, list] : compiled) {
        if (list != nullptr) mycss_selectors_list_destroy(parser, list, true);
      }
    }
    if (tree) parsers->giveBack(std::move(tree), page.size());
  }

  Parsers::Css* cssStack() const { return parsers ? parsers->cssStack() : nullptr; }

  // The compiled selector, or null for one that selects nothing.
  mycss_selectors_list_t* compiledSelector(std::string_view selector) {
    Parsers::Css* stack = cssStack();
    if (stack == nullptr) return nullptr;
    if (auto it = compiled.find(selector); it != compiled.end()) return it->second;
    mycss_selectors_list_t* list = nullptr;
    // Only well-formed text reaches Modest's parser, which can hang or crash on the rest.
    if (std::optional<std::string> text = detail::finderSelector(selector)) {
      mystatus_t status = MyCSS_STATUS_OK;
      mycss_selectors_t* parser = mycss_entry_selectors(stack->entry.get());
      list = mycss_selectors_parse(parser, MyENCODING_UTF_8, text->data(), text->size(), &status);
      if (list != nullptr && (status != MyCSS_STATUS_OK || !detail::selectorListUsable(list))) {
        mycss_selectors_list_destroy(parser, list, true);
        list = nullptr;
      }
    }
    compiled.emplace(std::string(selector), list);
    return list;
  }

  // Document order as a number in each node's user-data slot, set once on the first query that
  // needs it.
  void numberNodes() {
    if (numbered) return;
    myhtml_tree_node_t* root = tree->document;
    std::uintptr_t n = 0;
    for (myhtml_tree_node_t* node = root; node != nullptr; node = nextInTree(node, root)) {
      myhtml_node_set_data(node, reinterpret_cast<void*>(++n));
    }
    numbered = true;
  }

  static std::uintptr_t order(myhtml_tree_node_t* node) {
    return reinterpret_cast<std::uintptr_t>(myhtml_node_get_data(node));
  }
};

Document::Document(std::string_view page) : impl_(std::make_unique<Impl>()) {
  impl_->page = page;
  impl_->parsers = Parsers::ofThisThread();
  if (!impl_->parsers) return;
  TreePtr tree = impl_->parsers->takeTree();
  if (!tree) return;
  // Absurdly deep nesting is cut off: tree building grows quadratically with depth.
  const std::size_t parsed = detail::NestingPrefix(page);
  // A tree whose parse failed part-way is not reused.
  if (myhtml_parse(tree.get(), MyENCODING_UTF_8, page.data(), parsed) != MyHTML_STATUS_OK) {
    return;
  }
  impl_->tree = std::move(tree);
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

std::vector<Element> Document::Select(std::string_view selector) const {
  std::vector<Element> out;
  if (!impl_ || !impl_->tree || selector.empty()) return out;
  myhtml_tree_node_t* scope = myhtml_tree_get_node_html(impl_->tree.get());
  if (scope == nullptr) return out;
  mycss_selectors_list_t* list = impl_->compiledSelector(selector);
  if (list == nullptr) return out;

  myhtml_collection_t* raw = nullptr;
  mystatus_t status =
      modest_finder_by_selectors_list(impl_->cssStack()->finder.get(), scope, list, &raw);
  CollectionPtr found(raw);
  if (status != MyCORE_STATUS_OK || !found) return out;

  std::vector<myhtml_tree_node_t*> nodes;
  nodes.reserve(found->length);
  for (std::size_t i = 0; i < found->length; ++i) {
    if (isElement(found->list[i])) nodes.push_back(found->list[i]);
  }
  // The finder gives a group in group order, and repeats an element that several compound
  // parts reach.
  if (nodes.size() > 1) {
    impl_->numberNodes();
    auto before = [](myhtml_tree_node_t* a, myhtml_tree_node_t* b) {
      return Impl::order(a) < Impl::order(b);
    };
    if (!std::is_sorted(nodes.begin(), nodes.end(), before) ||
        std::adjacent_find(nodes.begin(), nodes.end()) != nodes.end()) {
      std::sort(nodes.begin(), nodes.end(), before);
      nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    }
  }
  out.reserve(nodes.size());
  for (myhtml_tree_node_t* node : nodes) out.push_back(Element(impl_->page, node));
  return out;
}

std::vector<Element> Document::ElementsByTag(std::string_view tag) const {
  std::vector<Element> out;
  if (!impl_ || !impl_->tree || tag.empty()) return out;
  myhtml_tag_id_t id = myhtml_tag_id_by_name(impl_->tree.get(), tag.data(), tag.size());
  if (id == MyHTML_TAG__UNDEF) return out;
  myhtml_tree_node_t* root = impl_->tree->document;
  for (myhtml_tree_node_t* node = root; node != nullptr; node = nextInTree(node, root)) {
    if (myhtml_node_tag_id(node) == id && isElement(node))
      out.push_back(Element(impl_->page, node));
  }
  return out;
}

std::optional<Element> Document::Root() const {
  if (!impl_ || !impl_->tree) return std::nullopt;
  myhtml_tree_node_t* html = myhtml_tree_get_node_html(impl_->tree.get());
  if (html == nullptr) return std::nullopt;
  return Element(impl_->page, html);
}

std::string Element::Text() const {
  std::string out;
  AppendText(out);
  return out;
}

void Element::AppendText(std::string& out) const {
  std::string_view page = page_;
  // Size first, so that a large subtree is copied once.
  std::size_t size = 0;
  for (myhtml_tree_node_t* n = nextInTree(node_, node_); n != nullptr; n = nextInTree(n, node_)) {
    if (myhtml_node_tag_id(n) == MyHTML_TAG__TEXT) size += nodeTextSize(n, page);
  }
  if (size == 0) return;
  if (out.capacity() - out.size() < size)
    out.reserve(std::max(out.size() + size, 2 * out.capacity()));
  for (myhtml_tree_node_t* n = nextInTree(node_, node_); n != nullptr; n = nextInTree(n, node_)) {
    if (myhtml_node_tag_id(n) == MyHTML_TAG__TEXT) appendNodeText(n, page, out);
  }
}

std::optional<std::string_view> Element::Attr(std::string_view name) const {
  for (myhtml_tree_attr_t* attr = myhtml_node_attribute_first(node_); attr != nullptr;
       attr = myhtml_attribute_next(attr)) {
    std::size_t keyLen = 0;
    const char* key = myhtml_attribute_key(attr, &keyLen);
    if (key == nullptr || std::string_view(key, keyLen) != name) continue;
    std::size_t valueLen = 0;
    const char* value = myhtml_attribute_value(attr, &valueLen);
    return value == nullptr ? std::string_view() : std::string_view(value, valueLen);
  }
  return std::nullopt;
}

}  // namespace controllers::scraper::common
