#include "locals/detail/curl_exchange.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace locals::detail {
namespace {

// Answers of the pivot and key services are small JSON texts; anything beyond this is cut off
// and treated as a failed body read.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct EasyCleanup {
  void operator()(CURL* p) const noexcept { curl_easy_cleanup(p); }
};
struct SlistFree {
  void operator()(curl_slist* p) const noexcept { curl_slist_free_all(p); }
};
struct UrlCleanup {
  void operator()(CURLU* p) const noexcept { curl_url_cleanup(p); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using UrlPtr = std::unique_ptr<CURLU, UrlCleanup>;

// Global set-up is not safe to race with the first easy handles, so it runs once, up front.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if ((s[i] | 0x20) != (prefix[i] | 0x20)) return false;
  }
  return true;
}

// Also catches a NUL byte, which would silently cut the address short on its way into curl.
bool hasControlChar(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

struct Progress {
  CURL* easy = nullptr;
  ExchangeOutcome* out = nullptr;
  bool sawLocation = false;
};

// Called once per header line of every answer, interim and redirect answers included. Only the
// end of a head that curl will not follow onwards counts as the answer's head.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* p = static_cast<Progress*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    p->out->headDone = false;
    p->out->body.clear();
    p->sawLocation = false;
  } else if (startsWithNoCase(line, "location:")) {
    p->sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(p->easy, CURLINFO_RESPONSE_CODE, &code);
    const bool followed = code >= 300 && code < 400 && p->sawLocation;
    if (code >= 200 && !followed) {
      p->out->headDone = true;
      p->out->status = static_cast<int>(code);
    }
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* p = static_cast<Progress*>(user);
  const std::size_t n = size * count;
  if (p->out->body.size() + n > kMaxBodyBytes) return 0;  // curl then fails with a write error
  p->out->body.append(data, n);
  return n;
}

}  // namespace

std::string CheckRequest(std::string_view method, std::string_view url) {
  if (method.empty()) return "invalid method \"\"";
  for (unsigned char c : method) {
    if (!isTokenChar(c)) return "invalid method \"" + std::string(method) + "\"";
  }
  if (hasControlChar(url)) return "invalid control character in URL";
  globalInit();
  UrlPtr parsed{curl_url()};
  if (!parsed) return "out of memory";
  const std::string text(url);
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return curl_url_strerror(rc);
  return {};
}

ExchangeOutcome Exchange(const ExchangeSpec& spec) {
  ExchangeOutcome out;
  if (hasControlChar(spec.url)) {
    out.errorText = "invalid control character in URL";
    return out;
  }
  globalInit();
  EasyPtr easy{curl_easy_init()};
  if (!easy) {
    out.errorText = "out of memory";
    return out;
  }
  SlistPtr headers;
  for (const std::string& h : spec.headers) {
    // Appending gives back the list's head: a new one only for the first line.
    curl_slist* head = curl_slist_append(headers.get(), h.c_str());
    if (!head) {
      out.errorText = "out of memory";
      return out;
    }
    if (!headers) headers.reset(head);
  }

  Progress progress{easy.get(), &out};
  char errorBuf[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuf);
  curl_easy_setopt(h, CURLOPT_URL, spec.url.c_str());
  // Request threads must not be interrupted by the resolver's alarm signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(spec.timeout.count() * 1000));
  if (spec.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body.size()));
    // A null pointer here would make curl read the body from standard input.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, spec.body.empty() ? "" : spec.body.data());
    // A plain POST lets curl turn it into a GET on 301-303 redirects; a custom method would
    // be repeated on every redirect.
    if (spec.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &progress);

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    out.ok = true;
    out.headDone = true;
    out.status = static_cast<int>(code);
    return out;
  }
  out.errorText = errorBuf[0] != '\0' ? errorBuf : curl_easy_strerror(rc);
  return out;
}

}  // namespace locals::detail
