/*
 * Runs the real binaries against an in-process web shop and builds the exact texts their answers
 * are compared with. Requests to the shop end in Shop::answer, which tries the fixed paths first
 * and then the pages that tests have added under a lock. The service and the tool each get a
 * scratch directory; the service's settings must be written there before it is launched, and its
 * port is known only once it is running. Expected answers are templates that pass through Tabs and
 * Fill, with hashes computed by Md5Hex. They repeat values from the fixture pages, so a page and
 * its template have to change together.
 */
#include "e2e/scrape_env.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <fstream>

namespace scrape_e2e {
namespace {

namespace fs = std::filesystem;

using testsupport::CannedResponse;
using testsupport::RecordedRequest;

CannedResponse page(int status, std::string body) {
  CannedResponse res;
  res.status = status;
  res.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  res.body = std::move(body);
  return res;
}

// Without a query find returns npos and the whole target is kept; "/shop/item?id=7" becomes
// "/shop/item".
std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// The hop count of "/hop/N", or nullopt for any other path.
std::optional<int> hopCount(std::string_view path) {
  // "/hop/" is 5 characters, so one to three digits are accepted. That keeps the number at 999 or
  // less and the sum below from overflowing.
  if (!path.starts_with("/hop/") || path.size() == 5 || path.size() > 8) return std::nullopt;
  int n = 0;
  for (char c : path.substr(5)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The stream is closed on return, so the text is flushed before a process started afterwards reads
// the file.
void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

// The page states three prices: 10 in the meta tag, 9.5 in the structured data and 12,000 in the
// markup. ItemPageAnswer expects 9.5. The two blanks in the heading matter as well: the name keeps
// both, and the suggestions hold an empty string between "Blue" and "Shirt".
const std::string_view kItemPage = R"html(<!DOCTYPE html>
<html lang="ko-KR">
<head>
<meta charset="utf-8">
<title>Blue Shirt | Store</title>
<meta property="og:title" content="Blue Shirt on sale">
<meta property="og:description" content="Soft cotton shirt">
<meta property="product:price:amount" content="10">
<meta property="product:price:currency" content="KRW">
<script type="application/ld+json">{"@type":"Product","name":"Blue Shirt","sku":123456,"offers":[{"@type":"Offer","price":"9.5","priceCurrency":"KRW"}]}</script>
</head>
<body>
<ul class="crumbs"><li>Home</li>
<li>Men</li></ul>
<h1 class="name">Blue  Shirt</h1>
<img class="photo" src="/img/a.jpg">
<img class="photo" data-src="/img/lazy.jpg">
<img class="photo" src="https://cdn.example/b.png">
<span class="price">Price: 12,000 KRW</span>
<select><option class="opt">Red</option><option class="opt">Blue</option></select>
<div class="short">Short text of the page</div>
<div class="origin">&lt;p&gt;Made in Korea&lt;/p&gt;</div>
<div class="text">Wash cold &amp; dry</div>
<footer>Contact: shop@store.example, support@chat-widget.example <img src="/img/logo@2x.png"></footer>
</body>
</html>
)html";

// Although short_desc selects div.short, the expected ShortDesc is the text of og:description.
const std::string_view kItemConfig =
    R"({"name":"h1.name","price":"span.price","images":"img.photo","category":"ul.crumbs",)"
    R"("short_desc":"div.short","origin_desc":"div.origin","text_desc":"div.text",)"
    R"("options":"option.opt"})";

// There is no img element and no lang attribute here; name, categories and price can still be read
// with selectors.
const std::string_view kNoImagePage = R"html(<html><head>
<meta property="og:description" content="Gift card">
</head><body>
<h1 class="name">Gift Card</h1>
<ul class="crumbs"><li>Home</li>
<li>Gifts</li></ul>
<span class="price">Price: 50,000 KRW</span>
</body></html>
)html";

const std::string_view kCafe24Page = R"html(<html><head>
<script>window.CAFE24 = window.CAFE24 || {};</script>
</head><body>
<h1 class="name">Cafe Mug</h1>
<img class="photo" src="/web/product/mug.jpg">
<span class="price">9,900</span>
</body></html>
)html";

const std::string_view kWooPage = R"html(<html lang="en-US"><head>
<link rel="stylesheet" href="/wp-content/themes/storefront/style.css">
</head><body>
<h1 class="name">Wood Spoon</h1>
<img class="photo" src="/wp-content/uploads/spoon.jpg">
<span class="price">4.50</span>
</body></html>
)html";

TempDir::TempDir() {
  // mkdtemp writes the chosen name into its argument, so this has to be a writable array and not a
  // string literal. On failure path_ stays empty, which Service checks.
  char tmpl[] = "/tmp/velmor-e2e-XXXXXX";
  if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal without throwing, which a destructor
  // must not do.
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

// The handler captures this and may run as soon as the server exists. server_ is the last member,
// so the mutex and the map it uses are already built.
Shop::Shop()
    : server_(std::make_unique<testsupport::HttpTestServer>(
          [this](const RecordedRequest& req) { return answer(req); })) {}

std::string Shop::Url(std::string_view pathAndQuery) const {
  return server_->baseUrl() + std::string(pathAndQuery);
}

std::string Shop::Host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

// Adding a path again replaces its page. Give the path without a query, since answer cuts the
// query off before looking it up, and note that a fixed path wins over an added one.
void Shop::Add(std::string path, std::string text) {
  std::lock_guard lock(mu_);
  added_[std::move(path)] = std::move(text);
}

CannedResponse Shop::answer(const RecordedRequest& req) {
  const std::string path = pathOf(req.target);
  if (path == "/shop/item") return page(200, std::string(kItemPage));
  if (path == "/shop/noimg") return page(200, std::string(kNoImagePage));
  if (path == "/cafe24/item") return page(200, std::string(kCafe24Page));
  if (path == "/wp/item") return page(200, std::string(kWooPage));
  if (path == "/gzip/item") {
    CannedResponse res = page(200, std::string(kItemPage));
    res.gzip = true;
    return res;
  }
  // The error page has a heading that the usual name selector matches, so a scraper that ignored
  // the status would report a product name.
  if (path == "/missing") {
    return page(404, R"(<html><body><h1 class="name">Page not found</h1></body></html>)");
  }
  // "/hop/2" redirects to "/hop/1", that to "/hop/0", and the item page follows after two
  // redirects. The Location is relative, so the client has to resolve it against the shop's
  // address.
  if (auto hops = hopCount(path)) {
    if (*hops == 0) return page(200, std::string(kItemPage));
    CannedResponse res = page(302, "");
    res.headers.emplace_back("Location", "/hop/" + std::to_string(*hops - 1));
    return res;
  }
  if (path == "/stall") {
    // The announced length is far above what is sent, so the client can't take the body for
    // complete and has to wait until its own time limit.
    CannedResponse res = page(200, "<html><body><h1 class=\"name\">never complete");
    res.headers.emplace_back("Content-Length", "100000");
    res.stallAfterHead = true;
    return res;
  }
  if (path == "/endless") {
    CannedResponse res = page(200, "<p>more</p>");
    res.neverEnd = true;
    return res;
  }
  {
    // The lock is held until the page text has been copied into the response, because Add may
    // replace the string at the same time.
    std::lock_guard lock(mu_);
    if (auto it = added_.find(path); it != added_.end()) return page(200, it->second);
  }
  return page(404, "no such page");
}

// Every way out that fails leaves started_ false and a reason in why_. After the first one
// process_ is still null, so Post and the output readers may be used only once started() is true.
Service::Service(const testsupport::MariadbEnv& db) {
  if (dir_.path().empty()) {
    why_ = "no working directory";
    return;
  }
  const std::string conf = dir_.path() + "/conf";
  fs::create_directory(conf);
  // The selected name and the postfix together give "e2e.json", the name under which the
  // parameters are written below; change them together.
  writeFile(conf + "/config_select.json", R"({"ConfSelect": "e2e", "ConfPostFix": ".json"})");
  const std::pair<std::string_view, std::string> params[] = {
      {"ApiType", "Rest"},
      {"RestOn", "Yes"},
      {"RestConnect", "127.0.0.1:0"},
      {"SslMode", "No"},
      {"XDBOn", "No"},
      {"DbType", "mysql"},
      {"DBOptionString", "?charset=utf8mb4&parseTime=True&loc=Local"},
      {"IsYDBFixed", "Yes"},
      {"YDBConnString", db.ConnString()},
      {"IsLocalKeyPair", "No"},
      {"EmailExclusions", "support@chat-widget.example,help@review-widget.example"},
      {"FetchTimeoutSeconds", "2"},
      {"FetchMaxBodyBytes", "67108864"},
  };
  std::string list = "[\n";
  for (const auto& [key, value] : params) {
    // The opening text is two characters long, so a comma is written before every entry but the
    // first.
    if (list.size() > 2) list += ",\n";
    list += R"(  {"Key": )" + JsonText(key) + R"(, "Value": )" + JsonText(value) + "}";
  }
  writeFile(conf + "/e2e.json", list + "\n]\n");

  test_support::ServiceOptions options;
  options.binary = VELMOR_SERVICE_BINARY;
  options.workDir = dir_.path();
  process_ = std::make_unique<test_support::ServiceProcess>(options);
  if (!process_->error().empty()) {
    why_ = process_->error();
    return;
  }
  started_ = process_->WaitStarted();
  // The output of the process goes into the reason, so a failed assertion shows why the start went
  // wrong.
  if (!started_) why_ = "not started:\n" + process_->Stdout() + process_->Stderr();
}

test_support::HttpAnswer Service::Post(std::string_view pathAndQuery, std::string_view body) const {
  return test_support::Post(
      "http://127.0.0.1:" + std::to_string(process_->port()) + std::string(pathAndQuery), body);
}

ToolRun RunScrapeItem(const std::vector<std::string>& args) {
  // Declared before the tool and so removed after it: the process object is gone before its
  // working directory is.
  TempDir dir;
  test_support::ServiceOptions options;
  options.binary = VELMOR_SCRAPE_ITEM_BINARY;
  options.args = args;
  options.workDir = dir.path();
  test_support::ServiceProcess tool(options);
  ToolRun run;
  // When the launch fails, status stays absent and the reason stands in err, where the tests print
  // it.
  if (!tool.error().empty()) {
    run.err = tool.error();
    return run;
  }
  // Waits first and reads the output afterwards, so that what the tool wrote up to its end is
  // included.
  run.status = tool.WaitExit(std::chrono::seconds(120));
  run.out = tool.Stdout();
  run.err = tool.Stderr();
  return run;
}

// Changes the environment of the test process itself, so it must run before a child is started.
// Both spellings are cleared because programs differ in which one they read.
void DropProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

// Adds the surrounding quotes and escapes what JSON requires: a"b becomes "a\"b".
std::string JsonText(std::string_view text) {
  return boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

// configData is itself JSON text but travels as a string, so its quotes are escaped once more and
// the receiver has to parse it a second time.
std::string ItemRequest(std::string_view url, std::string_view configData) {
  return R"({"ItemUrl":)" + JsonText(url) + R"(,"ConfigData":)" + JsonText(configData) + "}";
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // The high four bits come first, then the low four: byte 0x3f gives "3" and "f". The 16 bytes
    // of an MD5 make 32 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string Fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> marks) {
  std::string out(text);
  for (const auto& [mark, with] : marks) {
    // The search goes on behind the inserted text, so a value containing its own mark is not
    // replaced again. Marks are handled in list order, though, and a later mark is also found
    // inside values inserted earlier. A mark must not be empty, or the search would find a match
    // at every position.
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + with.size()))
      out.replace(at, mark.size(), with);
  }
  return out;
}

std::string Tabs(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // lineStart stays true after a pair, so four leading blanks become two tabs. The first other
    // character ends this until the next newline, which leaves the two blanks in "Blue  Shirt"
    // alone.
    if (lineStart && text.substr(i, 2) == "  ") {
      out.push_back('\t');
      ++i;
      continue;
    }
    lineStart = text[i] == '\n';
    out.push_back(text[i]);
  }
  return out;
}

std::string ItemPageAnswer(std::string_view uri, std::string_view host, std::string_view solution) {
  // The item as it stands before the hashes and suggestions are added.
  const std::string compact = Fill(
      R"({"SolutionName":"{SOLUTION}","Version":"","Emails":["shop@store.example"],)"
      R"("DomainName":"{HOST}","DomainURI":"{URI}","ItemName":"Blue  Shirt","ItemNick":"",)"
      R"("ModelName":"","ModelNo":"","BrandName":"","Sku":"123456","ItemCategory":["Home","Men"],)"
      R"("Manufacturer":"","Origin":"","Language":"ko-KR","Currency":"KRW","SalesPrice":9.5,)"
      R"("DeliveryPrice":0,"MinimumQty":0,"UserCredit":0,)"
      R"("Options":[{"Name":"","Choices":[{"Name":"Red","Price":0}]},)"
      R"({"Name":"","Choices":[{"Name":"Blue","Price":0}]}],)"
      R"("Images":["/img/a.jpg","https://cdn.example/b.png"],"ShortDesc":"Soft cotton shirt",)"
      R"("OriginDesc":"Made in Korea","TextDesc":"Wash cold \u0026 dry","HashUrl":"",)"
      R"("HashContent":"","suggest":null,"cats":["Home","Men"]})",
      {{"{SOLUTION}", solution}, {"{HOST}", host}, {"{URI}", uri}});
  const std::string hashUrl = Md5Hex(uri);
  const std::string hashContent = Md5Hex(compact);
  // Tabs runs on the template before Fill, so inserted values are not touched by it. They go in
  // without JSON escaping, so address, host and platform must not contain quotes or backslashes.
  return Fill(Tabs(R"({
  "SolutionName": "{SOLUTION}",
  "Version": "",
  "Emails": [
    "shop@store.example"
  ],
  "DomainName": "{HOST}",
  "DomainURI": "{URI}",
  "ItemName": "Blue  Shirt",
  "ItemNick": "",
  "ModelName": "",
  "ModelNo": "",
  "BrandName": "",
  "Sku": "123456",
  "ItemCategory": [
    "Home",
    "Men"
  ],
  "Manufacturer": "",
  "Origin": "",
  "Language": "ko-KR",
  "Currency": "KRW",
  "SalesPrice": 9.5,
  "DeliveryPrice": 0,
  "MinimumQty": 0,
  "UserCredit": 0,
  "Options": [
    {
      "Name": "",
      "Choices": [
        {
          "Name": "Red",
          "Price": 0
        }
      ]
    },
    {
      "Name": "",
      "Choices": [
        {
          "Name": "Blue",
          "Price": 0
        }
      ]
    }
  ],
  "Images": [
    "/img/a.jpg",
    "https://cdn.example/b.png"
  ],
  "ShortDesc": "Soft cotton shirt",
  "OriginDesc": "Made in Korea",
  "TextDesc": "Wash cold \u0026 dry",
  "HashUrl": "{HASHURL}",
  "HashContent": "{HASHCONTENT}",
  "suggest": [
    "Blue",
    "",
    "Shirt"
  ],
  "cats": [
    "Home",
    "Men"
  ]
})"),
              {{"{SOLUTION}", solution},
               {"{HOST}", host},
               {"{URI}", uri},
               {"{HASHURL}", hashUrl},
               {"{HASHCONTENT}", hashContent}});
}

// Lists are null here rather than empty arrays, and both hashes stay empty, although the address
// to hash is known.
std::string UnfetchedAnswer(std::string_view solution, std::string_view uri,
                            std::string_view host) {
  return Fill(Tabs(R"({
  "SolutionName": "{SOLUTION}",
  "Version": "",
  "Emails": null,
  "DomainName": "{HOST}",
  "DomainURI": "{URI}",
  "ItemName": "",
  "ItemNick": "",
  "ModelName": "",
  "ModelNo": "",
  "BrandName": "",
  "Sku": "",
  "ItemCategory": null,
  "Manufacturer": "",
  "Origin": "",
  "Language": "",
  "Currency": "",
  "SalesPrice": 0,
  "DeliveryPrice": 0,
  "MinimumQty": 0,
  "UserCredit": 0,
  "Options": null,
  "Images": null,
  "ShortDesc": "",
  "OriginDesc": "",
  "TextDesc": "",
  "HashUrl": "",
  "HashContent": "",
  "suggest": null,
  "cats": null
})"),
              {{"{SOLUTION}", solution}, {"{HOST}", host}, {"{URI}", uri}});
}

boost::json::object ParseObject(std::string_view body) {
  // With an error code parse doesn't throw on bad text. The empty object returned then makes the
  // checks on sizes and members fail with a readable message.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  return v.as_object();
}

}  // namespace scrape_e2e
