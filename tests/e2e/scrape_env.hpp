#pragma once
// What the scraping end-to-end tests share: a small shop of fixture pages on a local test server,
// the service binary bound to the tests' MariaDB, and runs of the scrape-item tool.
#include <boost/json/object.hpp>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_test_server.hpp"
#include "support/mariadb_env.hpp"
#include "support/service_process.hpp"

namespace scrape_e2e {

// A product page with everything the pipeline reads: language, meta tags, structured data,
// e-mails (one kept, one excluded, one image name), images (one lazy-only), categories, options
// and descriptions (one with escaped markup). Its selectors are kItemConfig.
extern const std::string_view kItemPage;
extern const std::string_view kItemConfig;
// The same shop's page of a product without pictures.
extern const std::string_view kNoImagePage;
// Pages built by two platforms: "window.CAFE24", and a WordPress theme "storefront".
extern const std::string_view kCafe24Page;
extern const std::string_view kWooPage;

// A directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The shop: fixed pages by path (the query is not looked at), redirect hops, misbehaving pages.
//   /shop/item  kItemPage          /shop/noimg  kNoImagePage
//   /cafe24/item kCafe24Page       /wp/item     kWooPage
//   /gzip/item  kItemPage, gzip    /missing     status 404 with a product page as its body
//   /hop/N      302 to /hop/N-1, and /hop/0 is kItemPage: /hop/N is N redirects away
//   /stall      head and part of the body, then nothing     /endless  a body that never ends
// Pages added with Add are served too. Anything else is a plain 404.
class Shop {
 public:
  Shop();
  std::string Url(std::string_view pathAndQuery) const;  // "http://127.0.0.1:PORT" + path
  std::string Host() const;                              // "127.0.0.1:PORT"
  void Add(std::string path, std::string page);
  std::vector<testsupport::RecordedRequest> Requests() const { return server_->requests(); }

 private:
  testsupport::CannedResponse answer(const testsupport::RecordedRequest& req);

  mutable std::mutex mu_;
  std::map<std::string, std::string> added_;             // guarded by mu_
  std::unique_ptr<testsupport::HttpTestServer> server_;  // last: stops before the pages go
};

// The service binary in a working directory of its own, bound in fixed mode to the tests'
// database, with page fetches limited to two seconds.
class Service {
 public:
  // Starts it and waits for its started line; why() tells what failed otherwise.
  explicit Service(const testsupport::MariadbEnv& db);
  bool started() const { return started_; }
  const std::string& why() const { return why_; }

  test_support::HttpAnswer Post(std::string_view pathAndQuery, std::string_view body) const;
  std::string Stdout() const { return process_->Stdout(); }
  std::string Stderr() const { return process_->Stderr(); }

 private:
  TempDir dir_;
  std::unique_ptr<test_support::ServiceProcess> process_;
  bool started_ = false;
  std::string why_;
};

struct ToolRun {
  std::optional<int> status;  // absent when it was killed or did not end in time
  std::string out;
  std::string err;
};

// Runs scrape-item with the arguments and waits for it to end.
ToolRun RunScrapeItem(const std::vector<std::string>& args);

// Proxies from the environment would stand between the service and the local shop.
void DropProxyEnvironment();

// A text as a JSON string literal.
std::string JsonText(std::string_view text);
// {"ItemUrl": url, "ConfigData": configData}
std::string ItemRequest(std::string_view url, std::string_view configData);
// Lower-case hexadecimal MD5 of the bytes.
std::string Md5Hex(std::string_view bytes);
// Replaces every mark ("{HOST}", say) of the list with its text.
std::string Fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> marks);
// Turns each pair of blanks that leads a line into a tab, so that answers indented with tabs
// can be written readably.
std::string Tabs(std::string_view text);

// The item answer for kItemPage scraped with kItemConfig from the decoded address uri whose host
// is host; its hashes are computed here from the item's compact form.
std::string ItemPageAnswer(std::string_view uri, std::string_view host,
                           std::string_view solution = "OTHERS");
// The item answer when the page could not be fetched: platform, host and address only.
std::string UnfetchedAnswer(std::string_view solution, std::string_view uri, std::string_view host);
// The JSON object of an answer body; an empty object when the body is not one.
boost::json::object ParseObject(std::string_view body);

}  // namespace scrape_e2e
