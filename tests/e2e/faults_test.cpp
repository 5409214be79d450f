// Faults around the service: its database going away and coming back, an unreachable key
// service, shop pages that stall, and clients that leave in the middle of an exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "e2e/token_fixture.hpp"

namespace e2e {
namespace {

using testsupport::CannedResponse;
using testsupport::RecordedRequest;

// Pages of a shop that misbehaves on some addresses.
CannedResponse ShopPage(const RecordedRequest& r) {
  CannedResponse res;
  res.headers = {{"Content-Type", "text/html"}};
  if (r.target == "/stall") {
    // The header promises 100000 bytes while the body holds 30, so a client that trusts the length
    // keeps waiting for the rest.
    res.headers.emplace_back("Content-Length", "100000");
    res.body = "<html><body><h1>never complete";
    res.stallAfterHead = true;
  } else if (r.target == "/endless") {
    res.body = "<p>more</p>";
    res.neverEnd = true;
  } else if (r.target == "/many-images") {
    res.body = "<html><body><h1>Many</h1>";
    // The number makes each address distinct, so dropping duplicates cannot shrink the result. At
    // 39 to 43 bytes a tag, the page comes to about 850 KB.
    for (int i = 0; i < 20000; ++i) {
      res.body += "<img src=\"/img/" + std::to_string(i) + "-abcdefghijklmnop.png\">";
    }
    res.body += "</body></html>";
  } else {
    res.body = "<html><body><h1>Plain shop</h1></body></html>";
  }
  return res;
}

// Adds a misbehaving shop to the token fixture. GoogleTest builds a new fixture for each test, so
// shop_ is not shared between them; it is built after the TokenMode base and destroyed before it.
class Faults : public TokenMode {
 protected:
  // The two seconds reappear in the text that the stalling test expects, "time limit of 2 s
  // exceeded"; change both together.
  void Adjust(Settings& s) override { s.push_back({"FetchTimeoutSeconds", "2"}); }

  // config is pasted inside a JSON string without quoting, so its quotes must already carry
  // backslashes, as the raw string literals here do. url is plain text and goes through
  // JsonQuoted.
  std::string ItemBody(const std::string& url, std::string_view config = R"({\"name\":\"h1\"})") {
    return "{\"ItemUrl\":" + JsonQuoted(url) + ",\"ConfigData\":\"" + std::string(config) + "\"}";
  }

  testsupport::HttpTestServer shop_{ShopPage};
};

TEST_F(Faults, DatabaseStoppedMidRunRefusesThenRecovers) {
  auto server = testsupport::PrivateMariadb::Start(*db_);
  ASSERT_NE(server, nullptr);
  const int port = server->env().port;
  const std::string token = NewToken(Credentials(port), std::nullopt);
  ASSERT_FALSE(token.empty());
  const std::string down = "YDB connection Fail in " + Hint(port);
  // One served request before the fault shows that the token works, so later refusals come from
  // the halted database.
  ASSERT_EQ(Gated("/gate-token-test", token, "{}").status, 200);

  // Gated requests run on their own thread while the server goes away and comes back.
  std::mutex mu;
  std::vector<std::pair<int, std::string>> seen;  // guarded by mu
  std::atomic<bool> stop{false};
  // Atomic counters let the main thread poll progress without taking mu.
  std::atomic<int> refused{0};
  std::atomic<int> servedAfterResume{0};
  std::atomic<bool> resumed{false};
  std::thread run([&] {
    while (!stop.load()) {
      RawAnswer a = RawPost(service_.port(), "/gate-token-test", "{}", {"GateToken: " + token});
      if (a.status == 600) refused.fetch_add(1);
      // Counting starts once resumed is set; otherwise the answers served before the halt would
      // satisfy the second wait at once.
      if (a.status == 200 && resumed.load()) servedAfterResume.fetch_add(1);
      std::lock_guard lock(mu);
      seen.emplace_back(a.status, a.status == 200 ? std::string() : a.body);
    }
  });
  // Polls up to 300 times, 50 ms apart, so it gives up after about 15 seconds.
  auto waitFor = [](const std::atomic<int>& n) {
    for (int i = 0; i < 300 && n.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return n.load() > 0;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Between starting the thread and joining it the checks are EXPECT, not ASSERT: an ASSERT would
  // return from the test, and destroying a joinable std::thread calls std::terminate.
  EXPECT_TRUE(server->Halt());
  EXPECT_TRUE(waitFor(refused));
  EXPECT_TRUE(server->Resume());
  resumed = true;
  EXPECT_TRUE(waitFor(servedAfterResume));
  stop = true;
  run.join();

  // The thread has been joined, so seen can be read without the lock from here on.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, 200);
  // Just two outcomes are allowed, 200 or a 600 with the exact refusal. A failed exchange leaves
  // status at 0 and is caught here too.
  for (const auto& [status, body] : seen) {
    SCOPED_TRACE(status);
    if (status == 200) continue;
    EXPECT_EQ(status, 600);
    EXPECT_EQ(body, down);
    Remember(body);
  }
  EXPECT_TRUE(HasRecord(service_.Stderr(), "[Log]: PMUHIUYBUYJM- @ " + down));
}

TEST_F(Faults, KeyServiceDownOrSilentGivesTheNestedRefusal) {
  // Nothing is expected to listen on this port, so connecting to it is refused rather than left to
  // time out.
  const int dead = testsupport::FreeLoopbackPort();
  ASSERT_NE(dead, 0);
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(dead);
  const std::string keyOk = "{\"KeyPair\":\"" + keys_.KeyPairBase64() + "\"}";
  const std::string nested =
      "Remote KeyPair Failure [Error]:  Function Run from locals.GuestKeyPairGet   (Err): "
      "[Error]:  Function Run from locals.HttpResponseWithGt   (Err): ";
  // The pivot's answer names the key service's address, so each row can steer the service to a
  // live or a dead one.
  auto pivotTo = [](const std::string& url) {
    return Peers::Json(
        200, "{\"ApiUrl\":\"" + url + "\",\"GateToken\":\"" + std::string(kPivotToken) + "\"}");
  };
  CannedResponse silent;
  silent.closeWithoutAnswer = true;
  struct Case {
    std::string_view name;
    CannedResponse pivot;
    CannedResponse key;
    int status;
    std::string text;    // the whole answer, its "after N ms" made constant; empty for a token
    std::string record;  // written by the failure; empty for none
  };
  // The key service's address is cached with the pivot's token, which only a refusal by the key
  // service clears: the rows run in this order.
  const Case cases[] = {
      {"key service closes without answering", pivotTo(peers_->baseUrl()), silent, 505,
       nested + "Empty reply from server",
       "[Log]: wewer2354e-client.Do " + peers_->baseUrl() +
           "/key-pair-get @  Function Run from locals.HttpResponseWithGt  "},
      {"key service answers again", pivotTo(peers_->baseUrl()), Peers::Json(200, keyOk), 200, "",
       ""},
      {"key service refuses, clearing the cached token", pivotTo(deadUrl), Peers::Json(403, "no"),
       505, "Remote KeyPair Failure  Function Run from locals.GuestKeyPairGet  ", ""},
      {"key service not listening", pivotTo(deadUrl), Peers::Json(200, keyOk), 505,
       nested + "Failed to connect to 127.0.0.1 port " + std::to_string(dead) +
           " after N ms: Couldn't connect to server",
       "[Log]: wewer2354e-client.Do " + deadUrl +
           "/key-pair-get @  Function Run from locals.HttpResponseWithGt  "},
  };
  // The connect time varies from run to run, so "after 0 ms" and "after 3 ms" both become "after N
  // ms" before the comparison.
  static const std::regex kMillis("after [0-9]+ ms");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers_->SetPivot(c.pivot);
    peers_->SetKey(c.key);
    auto a = Issue(Credentials(), std::nullopt);
    // The exchange itself must succeed even in the failing rows; the key failure arrives as a
    // normal answer with status 505.
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, c.status);
    if (c.text.empty()) {
      EXPECT_FALSE(TokenOf(a).empty());
    } else {
      EXPECT_EQ(std::regex_replace(a.body, kMillis, "after N ms"), c.text);
    }
    if (!c.record.empty()) {
      // The search covers the whole log so far. The two expected records contain different
      // addresses, so one row's record cannot satisfy the other.
      EXPECT_TRUE(HasRecord(service_.Stderr(), c.record)) << c.record;
    }
  }
}

TEST_F(Faults, StallingShopPagesAreCutByTheFetchLimit) {
  const std::string token = NewToken(Credentials(), std::nullopt);
  ASSERT_FALSE(token.empty());
  const std::string plain = shop_.baseUrl() + "/page";
  // A healthy page first shows that the token, the route and the shop work, which leaves the stall
  // as the cause of the failures below.
  RawAnswer healthy = Gated("/solution-type-get", token, "{\"Url\":" + JsonQuoted(plain) + "}");
  ASSERT_EQ(healthy.status, 200) << healthy.body;
  struct Case {
    std::string_view name;
    std::string path;
  };
  const Case cases[] = {{"head then silence", "/stall"}, {"a body that never ends", "/endless"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = shop_.baseUrl() + c.path;
    RawAnswer solution = Gated("/solution-type-get", token, "{\"Url\":" + JsonQuoted(url) + "}");
    ASSERT_EQ(solution.error, "");
    EXPECT_EQ(solution.statusLine, "HTTP/1.1 404 Not Found");
    // Quoting happens twice: the inner call puts quotes around the address, and the outer one
    // escapes them while making the whole message a JSON string. A newline follows.
    EXPECT_EQ(solution.body,
              JsonQuoted("Get " + JsonQuoted(url) + ": time limit of 2 s exceeded") + "\n");
    // This route answers 200 even though the page could not be fetched in full; the address in its
    // quoted form must still appear in the body.
    RawAnswer item = Gated("/item-url-scrap", token, ItemBody(url));
    ASSERT_EQ(item.error, "");
    EXPECT_EQ(item.status, 200);
    EXPECT_NE(item.body.find(JsonQuoted(url)), std::string::npos) << item.body;
  }
}

// Sends data on a new connection to the service and closes it at once.
void SendAndLeave(int port, std::string_view data) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A short count fails the check, because the case would then not have sent what its name says.
  // An ASSERT here leaves this helper but not the calling test, which goes on and is marked as
  // failed.
  ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

TEST_F(Faults, ClientsLeavingMidExchangeDoNotStopTheService) {
  const std::string token = NewToken(Credentials(), std::nullopt);
  ASSERT_FALSE(token.empty());
  const std::string big = ItemBody(shop_.baseUrl() + "/many-images", R"({\"images\":\"img\"})");
  // The large answer, read in full once, so that leaving early really cuts it short.
  RawAnswer whole = Gated("/item-url-scrap", token, big);
  ASSERT_EQ(whole.status, 200);
  ASSERT_GT(whole.body.size(), std::size_t{200000});

  // Built by hand because RawRequest adds "Connection: close", which does not suit the pipelined
  // case. The length is that of the full body even where half or none is sent, so the service is
  // left expecting bytes that do not come.
  const std::string head = "POST /item-url-scrap HTTP/1.1\r\nHost: x\r\nGateToken: " + token +
                           "\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string sent;
  };
  const Case cases[] = {
      {"half a body, then gone", head + big.substr(0, big.size() / 2)},
      {"head only, then gone", head},
      {"a whole request whose large answer nobody reads", head + big},
      {"two pipelined large requests, then gone", head + big + head + big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five departures in a row for each case, and then an ordinary request must still be served.
    for (int i = 0; i < 5; ++i) SendAndLeave(service_.port(), c.sent);
    RawAnswer next = Gated("/solution-type-get", token,
                           "{\"Url\":" + JsonQuoted(shop_.baseUrl() + "/page") + "}");
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.status, 200) << next.body;
  }
  // Repeating the large request must give the same bytes as before, so the aborted exchanges left
  // nothing behind that changes an answer.
  RawAnswer again = Gated("/item-url-scrap", token, big);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, whole.body);
}

}  // namespace
}  // namespace e2e
