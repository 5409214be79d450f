#include "controllers/scraper/util/fetch.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "velmor-rest/etc/log.hpp"

namespace controllers::scraper::util {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::Result;

constexpr long kMaxRedirects = 10;
constexpr long kIdleConnectionSeconds = 90;
// Idle handles kept beyond this are closed: each holds a cache of open connections.
constexpr std::size_t kMaxIdleHandles = 32;

struct EasyCleanup {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;

struct ShareCleanup {
  void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
using SharePtr = std::unique_ptr<CURLSH, ShareCleanup>;

struct UrlCleanup {
  void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlCleanup>;

struct CurlFree {
  void operator()(char* p) const noexcept { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

// "scheme://host:port" of an address, empty when curl cannot parse it. Used only to hand a
// fetch the handle whose connection cache most likely holds a connection to that origin.
std::string originOf(const char* url) {
  UrlPtr u{curl_url()};
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return {};
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), part, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    CurlString text{raw};
    origin += text.get();
    origin += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
  }
  return origin;
}

// The process-wide client. Connections live in the connection caches of pooled easy handles
// (this libcurl does not support sharing one connection cache between concurrent threads);
// name lookups and TLS sessions are shared by all handles through one share handle.
class Client {
 public:
  Client() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_.reset(curl_share_init());
    if (share_) {
      curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &Client::lock);
      curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &Client::unlock);
      curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  // A handle with no options set, preferring one that last talked to `origin`.
  EasyPtr acquire(const std::string& origin) {
    {
      std::lock_guard lock(poolMu_);
      if (!idle_.empty()) {
        std::size_t pick = idle_.size() - 1;
        for (std::size_t i = idle_.size(); i-- > 0;) {
          if (!origin.empty() && idle_[i].origin == origin) {
            pick = i;
            break;
          }
        }
        EasyPtr h = std::move(idle_[pick].handle);
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
        // Options go back to their defaults; open connections and caches stay.
        curl_easy_reset(h.get());
        return h;
      }
    }
    return EasyPtr{curl_easy_init()};
  }

  void release(EasyPtr h, std::string origin) {
    std::lock_guard lock(poolMu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back({std::move(h), std::move(origin)});
  }

  CURLSH* share() const { return share_.get(); }

  FetchLimits limits() const {
    std::lock_guard lock(limitsMu_);
    return limits_;
  }
  void setLimits(const FetchLimits& l) {
    std::lock_guard lock(limitsMu_);
    limits_ = l;
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Client*>(self)->shareMu_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Client*>(self)->shareMu_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  struct Idle {
    EasyPtr handle;
    std::string origin;
  };

  std::mutex shareMu_[CURL_LOCK_DATA_LAST];
  SharePtr share_;  // declared after its locks, so it is cleaned up first
  std::mutex poolMu_;
  std::vector<Idle> idle_;
  mutable std::mutex limitsMu_;
  FetchLimits limits_;
};

// Never destroyed: fetches on other threads may still be running while the process exits.
Client& client() {
  static Client* const c = new Client();
  return *c;
}

struct Sink {
  std::string body;
  std::uint64_t cap = 0;  // 0: unbounded
  bool overCap = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->cap != 0 && sink->body.size() + n > sink->cap) {
    sink->overCap = true;
    return 0;  // anything short of n makes curl abort with a write error
  }
  sink->body.append(data, n);
  return n;
}

std::atomic<UrlLineSink> gUrlLineSink{UrlLineSink::Stdout};

std::mutex gOverrideMu;
std::shared_ptr<const std::string> gOverride;  // guarded by gOverrideMu

std::shared_ptr<const std::string> pageOverride() {
  std::lock_guard lock(gOverrideMu);
  return gOverride;
}

void writeUrlLine(std::string_view url) {
  const std::string line = std::string("url: ").append(url).append("\n");
  switch (gUrlLineSink.load(std::memory_order_relaxed)) {
    case UrlLineSink::Stdout:
      velmor_rest::etc::ConsoleWrite(line);
      break;
    case UrlLineSink::Stderr:
      velmor_rest::etc::StderrWrite(line);
      break;
    case UrlLineSink::Off:
      break;
  }
}

Error fetchError(std::string_view url, std::string_view reason) {
  std::string text = "Get \"";
  text.append(url).append("\": ").append(reason);
  return Error{std::move(text)};
}

}  // namespace

void SetUrlLineSink(UrlLineSink sink) { gUrlLineSink.store(sink, std::memory_order_relaxed); }

void SetPageOverride(std::optional<std::string> page) {
  std::shared_ptr<const std::string> next;
  if (page) next = std::make_shared<const std::string>(std::move(*page));
  std::lock_guard lock(gOverrideMu);
  gOverride = std::move(next);
}

void SetFetchLimits(const FetchLimits& limits) { client().setLimits(limits); }

FetchLimits GetFetchLimits() { return client().limits(); }

namespace {

// The address as it goes on the wire: after the authority, blanks, control bytes and non-ASCII
// bytes are percent-encoded (a decoded item address often holds them, and curl's parser rejects
// them); the scheme and authority stay as written.
std::string wireAddress(std::string_view url) {
  std::size_t from = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    from = url.find_first_of("/?#", scheme + 3);
    if (from == std::string_view::npos) return std::string(url);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(url.substr(0, from));
  out.reserve(url.size() + 16);
  for (char ch : url.substr(from)) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

Result<std::string> Get(std::string_view url) {
  if (url.empty()) return Error{"url is empty\n"};
  writeUrlLine(url);
  if (auto page = pageOverride()) return std::string(*page);
  // curl reads the address as a C string; a NUL inside would silently cut it short.
  if (url.find('\0') != std::string_view::npos)
    return fetchError(url, "the address holds a NUL byte");

  Client& c = client();
  const FetchLimits limits = c.limits();
  const std::string address = wireAddress(url);
  EasyPtr h = c.acquire(originOf(address.c_str()));
  if (!h) return fetchError(url, "cannot create an HTTP client handle");

  Sink sink;
  sink.cap = limits.maxBodyBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, address.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, c.share());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // signals would hit arbitrary threads
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Other schemes would let a caller read local files or reach non-web services.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can unpack
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, limits.timeoutSeconds);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(e);

  std::string lastOrigin;
  if (char* effective = nullptr;
      curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    lastOrigin = originOf(effective);
  // The handle must not keep pointers into this frame once it is back in the pool.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  c.release(std::move(h), std::move(lastOrigin));

  if (rc == CURLE_OK) return std::move(sink.body);
  if (sink.overCap) {
    return fetchError(url, "body exceeds " + std::to_string(limits.maxBodyBytes) + " bytes");
  }
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    return fetchError(url, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && limits.timeoutSeconds > 0) {
    return fetchError(url,
                      "time limit of " + std::to_string(limits.timeoutSeconds) + " s exceeded");
  }
  return fetchError(url, errbuf[0] ? errbuf : curl_easy_strerror(rc));
}

}  // namespace controllers::scraper::util
