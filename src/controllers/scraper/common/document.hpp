#pragma once
// A parsed HTML page: HTML5 tree building, CSS selector queries, element text and attributes.
// A Document is made, used and destroyed on one thread: the documents of a thread share its
// parser objects (one tree each); documents on different threads share nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct myhtml_tree_node;

namespace controllers::scraper::common {

// A non-owning handle to one element of a Document; valid while the Document (moved or not) and
// its page text live.
class Element {
 public:
  // The concatenated contents of every text node below the element, in document order: raw
  // text of script, style and noscript included, comments excluded, nothing trimmed.
  [[nodiscard]] std::string Text() const;
  // Appends Text() to out.
  void AppendText(std::string& out) const;
  // The value of the first attribute whose (lower-cased) name is exactly `name`.
  [[nodiscard]] std::optional<std::string_view> Attr(std::string_view name) const;

  friend bool operator==(const Element& a, const Element& b) { return a.node_ == b.node_; }

 private:
  friend class Document;
  Element(std::string_view page, myhtml_tree_node* node) : page_(page), node_(node) {}

  std::string_view page_;  // raw-text contents are read from here
  myhtml_tree_node* node_;
};

class Document {
 public:
  // Parses the page by the HTML5 rules, its bytes taken as UTF-8 without conversion. The page
  // text must outlive the Document: raw-text contents are read back from it. Parsing never
  // fails; a page the parser cannot take at all (out of memory) gives a document that selects
  // nothing.
  explicit Document(std::string_view page);
  explicit Document(const char* page) : Document(std::string_view(page)) {}
  Document(std::string&&) = delete;  // would leave the Document reading a dead buffer
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The elements a CSS selector or selector group matches, in document order, each once. An
  // empty selector, or one the selector parser rejects, selects nothing.
  [[nodiscard]] std::vector<Element> Select(std::string_view selector) const;
  // Every element with the tag name (lower case), in any namespace, in document order.
  [[nodiscard]] std::vector<Element> ElementsByTag(std::string_view tag) const;
  // The root "html" element (the parser creates one when the page has none); absent only for a
  // document that could not be parsed.
  [[nodiscard]] std::optional<Element> Root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace controllers::scraper::common
