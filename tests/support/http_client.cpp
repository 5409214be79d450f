/*
 * Sends one HTTP request through libcurl and collects the answer. Post sets up a fresh easy handle
 * for each call, and libcurl calls onBody and onHeader during curl_easy_perform to fill the
 * HttpAnswer. Failures come back as text in error with status 0, not as exceptions. The two lookup
 * methods then read the collected headers without regard to case.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace test_support {
namespace {

struct EasyFree {
  void operator()(CURL* p) const noexcept { curl_easy_cleanup(p); }
};
struct ListFree {
  void operator()(curl_slist* p) const noexcept { curl_slist_free_all(p); }
};

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// libcurl takes a return value other than the number of bytes given as an error and aborts the
// transfer. The data is not null-terminated, so its length is passed on.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<HttpAnswer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    answer->headers.clear();  // a new answer starts (after 100 Continue, say)
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // "X-Test: tls" gives the name "X-Test" and the value "tls". The blank line that ends the head
    // has no colon and is skipped.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    answer->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

}  // namespace

std::string HttpAnswer::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return {};
}

std::vector<std::string> HttpAnswer::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) out.push_back(v);
  }
  return out;
}

HttpAnswer Post(const std::string& url, std::string_view body,
                const std::vector<std::string>& headers, const HttpOptions& options) {
  static std::once_flag once;
  // curl_global_init must run before other libcurl use and once per process; call_once also covers
  // calls from several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpAnswer answer;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, ListFree> list;
  for (const std::string& line : headers) {
    // curl_slist_append returns the head of the same list. The old pointer is therefore released
    // before reset, which would otherwise free the list that next points to.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    (void)list.release();
    list.reset(next);
  }
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which would disturb a test process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeoutSeconds);
  // CURL_HTTP_VERSION_2TLS asks for HTTP/2 on https URLs; a plain http URL still uses HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (options.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (options.method != "GET" || !body.empty()) {
    // libcurl does not copy these bytes, so body must stay alive until the transfer ends. The size
    // is given because a string_view need not end in a null byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // NOBODY already yields HEAD, POSTFIELDS yields POST, and the default is GET. Other methods, and
  // a GET with a body, need their name set here because POSTFIELDS would send them as POST.
  if (options.method != "POST" && options.method != "HEAD" &&
      !(options.method == "GET" && body.empty())) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  }
  if (options.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // errbuf holds the more exact text when libcurl wrote one. Headers and body received before
    // the failure stay in the answer, so callers should look at error first.
    answer.error = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    answer.status = 0;
    return answer;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  // libcurl reports its own constants; they are mapped to 20, 10 and, for anything else, 11.
  answer.httpVersion = version == CURL_HTTP_VERSION_2_0   ? 20
                       : version == CURL_HTTP_VERSION_1_0 ? 10
                                                          : 11;
  return answer;
}

}  // namespace test_support
