/*
 * Implements header access and the per-request store as linear searches over small vectors, which
 * keeps the headers in order. Request and response share findIn, so lookups on both sides ignore
 * ASCII letter case and take the first match.
 */
#include "routers/wire/context.hpp"

#include <algorithm>

namespace routers {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const std::string* findIn(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (HeaderNameEqual(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace

bool HeaderNameEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

const std::string* Request::FindHeader(std::string_view name) const {
  return findIn(headers, name);
}

// The view points into the stored header and must not outlive it or a change to the list. An
// absent header and an empty one look the same here; FindHeader tells them apart.
std::string_view Request::HeaderValue(std::string_view name) const {
  const std::string* v = findIn(headers, name);
  return v ? std::string_view(*v) : std::string_view();
}

void Response::AddHeader(std::string name, std::string value) {
  headers.push_back(Header{std::move(name), std::move(value)});
}

void Response::SetHeader(std::string_view name, std::string value) {
  auto first = std::find_if(headers.begin(), headers.end(),
                            [&](const Header& h) { return HeaderNameEqual(h.name, name); });
  if (first == headers.end()) {
    headers.push_back(Header{std::string(name), std::move(value)});
    return;
  }
  // The first match keeps its place in the sending order but takes the new spelling of the name.
  first->name = std::string(name);
  first->value = std::move(value);
  // Starts behind the updated entry, so only the later duplicates go: A, B, a becomes A, B.
  headers.erase(std::remove_if(std::next(first), headers.end(),
                               [&](const Header& h) { return HeaderNameEqual(h.name, name); }),
                headers.end());
}

std::string_view Response::HeaderValue(std::string_view name) const {
  const std::string* v = findIn(headers, name);
  return v ? std::string_view(*v) : std::string_view();
}

void Context::Set(std::string key, std::any value) {
  for (auto& [k, v] : store) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  store.emplace_back(std::move(key), std::move(value));
}

// The pointer refers into the vector, so a Set that adds a new key may invalidate it.
std::any* Context::Get(std::string_view key) {
  for (auto& [k, v] : store) {
    if (k == key) return &v;
  }
  return nullptr;
}

const std::any* Context::Get(std::string_view key) const {
  for (const auto& [k, v] : store) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace routers
