/*
 * Checks Get, which fetches a page over HTTP and gives either its body or an error text, against a
 * local HttpTestServer with canned answers. Most tests start a server, call Get with an address
 * built from its base address, and compare the body, the exact error text or the requests the
 * server recorded. The fetch limits are shared by the whole process, so the fixture saves them
 * before each test and puts them back afterwards. The later tests cover redirects, time and size
 * limits, connection reuse and fetches from several threads.
 */
#include "controllers/scraper/util/fetch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/http_test_server.hpp"

namespace controllers::scraper::util {
namespace {

using testsupport::CannedResponse;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;

// Tests that call SetFetchLimits must use this fixture, or their limits would carry over into the
// tests that run after them.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment would stand between the fetch and the local server.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    // Read before the test body runs, so that TearDown has the untouched values to restore.
    saved_ = GetFetchLimits();
  }
  // Runs even when an ASSERT ends the test early, so a failed test does not leave a one-second
  // limit behind.
  void TearDown() override { SetFetchLimits(saved_); }

 private:
  FetchLimits saved_;
};

// Builds an answer with the fields most tests need; for stalls, delays or redirects the caller
// sets further fields on the result.
CannedResponse answer(int status, std::string body, bool gzip = false) {
  CannedResponse res;
  res.status = status;
  res.body = std::move(body);
  res.gzip = gzip;
  return res;
}

// An HTTP error status is not a failure of the fetch: 404 and 500 pages come back as ordinary
// bodies. The gzip row expects the unpacked text.
TEST_F(FetchTest, GivesTheBodyAsSentWhateverTheStatus) {
  struct Case {
    std::string_view name;
    CannedResponse res;
  };
  const Case cases[] = {
      {"ok page", answer(200, "<html><body>ok</body></html>")},
      {"not found page", answer(404, "<h1>no such page</h1>")},
      {"server error page", answer(500, "oops")},
      {"empty page", answer(200, "")},
      {"bytes of another encoding", answer(200, std::string("\xc7\xd1\x00\xb1\xdb\xff", 6))},
      {"gzip page", answer(200, std::string(5000, 'z') + "<p>tail</p>", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row; the handler refers to c, which outlives the server within one
    // pass of the loop.
    HttpTestServer server([&](const RecordedRequest&) { return c.res; });
    auto got = Get(server.baseUrl() + "/page?id=7");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.res.body);
  }
}

TEST_F(FetchTest, SendsAPlainGetWithNoHeadersOfItsOwn) {
  HttpTestServer server([](const RecordedRequest&) { return answer(200, "x"); });
  ASSERT_TRUE(Get(server.baseUrl() + "/a/b?c=d"));
  // Taken as a copy or view after the fetch is done, so exactly one request must be on record by
  // now.
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a/b?c=d");
  std::vector<std::string> names;
  for (const auto& [name, value] : reqs[0].headers) names.push_back(name);
  // Compared as a complete ordered list, so one more header, such as a User-Agent, or another
  // order makes the test fail.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Accept-Encoding"}));
  EXPECT_EQ(reqs[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_NE(reqs[0].header("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_TRUE(reqs[0].body.empty());
}

TEST_F(FetchTest, WritesTheUrlLineBeforeFetching) {
  HttpTestServer server([](const RecordedRequest&) { return answer(200, "x"); });
  const std::string url = server.baseUrl() + "/p";
  ::testing::internal::CaptureStdout();
  auto got = Get(url);
  // Reading the captured text also ends the capture, so it comes before checks whose own failure
  // output belongs on the real stdout.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "url: " + url + "\n");
  EXPECT_TRUE(got);
}

TEST_F(FetchTest, EmptyUrlFailsWithoutUrlLine) {
  ::testing::internal::CaptureStdout();
  auto got = Get("");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(got);
  // This error text ends in a line feed and lacks the Get "address" prefix that the other failures
  // carry.
  EXPECT_EQ(got.error().text, "url is empty\n");
}

// Redirects /r/0 -> /r/1 -> ... -> /r/<hops>, which answers the page.
CannedResponse redirectChain(const RecordedRequest& r, int hops) {
  // Skips the three characters "/r/", so the target must be of the form /r/<number>; stoi throws
  // on anything else.
  const int n = std::stoi(r.target.substr(3));
  if (n >= hops) return answer(200, "end " + std::to_string(n));
  CannedResponse res = answer(302, "moved");
  res.headers = {{"Location", "/r/" + std::to_string(n + 1)}};
  return res;
}

// With 10 hops the requests are /r/0 to /r/10, which makes 11. With 11 hops /r/10 answers with
// another redirect; that one is not followed, so the count is 11 again, but the fetch fails.
TEST_F(FetchTest, FollowsTenRedirectsButNotEleven) {
  struct Case {
    int hops;
    std::string_view body;  // empty when the fetch fails
    std::size_t requests;
  };
  const Case cases[] = {
      {1, "end 1", 2},
      {10, "end 10", 11},
      {11, "", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hops);
    HttpTestServer server([&](const RecordedRequest& r) { return redirectChain(r, c.hops); });
    const std::string url = server.baseUrl() + "/r/0";
    auto got = Get(url);
    if (!c.body.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.body);
    } else {
      ASSERT_FALSE(got);
      // The message names the address first asked for, not the one at which the chain stopped.
      EXPECT_EQ(got.error().text, "Get \"" + url + "\": stopped after 10 redirects");
    }
    // Works as an exact count because each row has its own server.
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

// Each message is the prefix Get "address": followed by a reason. Some of the reasons are
// libcurl's own wording, so another libcurl version may need other texts here.
TEST_F(FetchTest, ClientFailuresCarryTheAddressAndReason) {
  HttpTestServer server([](const RecordedRequest&) {
    CannedResponse res;
    res.closeWithoutAnswer = true;
    return res;
  });
  struct Case {
    std::string url;
    std::string reason;
  };
  // In the last row the length 19 covers the 17 bytes of the address, the NUL and the x, so the
  // NUL reaches Get instead of ending the string.
  const Case cases[] = {
      {"http://no-such-shop.invalid/item", "Could not resolve host: no-such-shop.invalid"},
      {"file:///etc/hostname", "Protocol \"file\" not supported or disabled in libcurl"},
      {"ftp://127.0.0.1/x", "Protocol \"ftp\" not supported or disabled in libcurl"},
      {"http://", "URL using bad/illegal format or missing URL"},
      {server.baseUrl() + "/hang-up", "Empty reply from server"},
      {std::string("http://127.0.0.1/\0x", 19), "the address holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = Get(c.url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Get \"" + c.url + "\": " + c.reason);
  }
}

TEST_F(FetchTest, RedirectToAnotherSchemeIsRefused) {
  HttpTestServer server([](const RecordedRequest&) {
    CannedResponse res = answer(302, "");
    res.headers = {{"Location", "file:///etc/hostname"}};
    return res;
  });
  const std::string url = server.baseUrl() + "/";
  auto got = Get(url);
  ASSERT_FALSE(got);
  // Only the prefix is compared, found at position 0 by rfind; the reason after it is left open.
  EXPECT_EQ(got.error().text.rfind("Get \"" + url + "\": ", 0), 0u) << got.error().text;
}

TEST_F(FetchTest, StalledOrEndlessAnswersHitTheTimeLimit) {
  // One second and 64 MiB: the size cap is set high so that the time limit is the one that ends
  // these fetches.
  SetFetchLimits({1, 64ull << 20});
  CannedResponse stalled = answer(200, std::string(100, 's'));
  stalled.stallAfterHead = true;
  CannedResponse endless = answer(200, "tick");
  endless.neverEnd = true;
  CannedResponse silent;
  silent.noAnswer = true;
  CannedResponse late = answer(200, "late");
  // Far longer than the limit of one second, so the head cannot arrive in time.
  late.delayBeforeHead = std::chrono::seconds(30);
  struct Case {
    std::string_view name;
    CannedResponse res;
  };
  const Case cases[] = {
      {"head then stall", stalled},
      {"never-ending body", endless},
      {"no answer", silent},
      {"late head", late},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const RecordedRequest&) { return c.res; });
    const std::string url = server.baseUrl() + "/slow";
    auto got = Get(url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Get \"" + url + "\": time limit of 1 s exceeded");
  }
}

// The cap is inclusive: 1000 bytes pass and 1001 fail. It counts unpacked bytes, since 100000
// equal letters pack to well under 1000 bytes and must still be refused.
TEST_F(FetchTest, BodyLargerThanTheCapFails) {
  SetFetchLimits({60, 1000});
  // The first 600 bytes fit under the cap, so this row fails only once more of the body has
  // arrived.
  CannedResponse endless = answer(200, std::string(600, 't'));
  endless.neverEnd = true;
  struct Case {
    std::string_view name;
    CannedResponse res;
    bool ok;
  };
  const Case cases[] = {
      {"exactly the cap", answer(200, std::string(1000, 'a')), true},
      {"one byte over", answer(200, std::string(1001, 'a')), false},
      {"small when packed, large when unpacked", answer(200, std::string(100000, 'a'), true),
       false},
      {"never-ending body", endless, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const RecordedRequest&) { return c.res; });
    const std::string url = server.baseUrl() + "/big";
    auto got = Get(url);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.res.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, "Get \"" + url + "\": body exceeds 1000 bytes");
    }
  }
}

// Both requests go to one server in sequence, and a single connection on its side shows that the
// first was kept open and used again.
TEST_F(FetchTest, SecondFetchReusesTheConnection) {
  HttpTestServer server([](const RecordedRequest& r) { return answer(200, r.target); });
  auto first = Get(server.baseUrl() + "/one");
  auto second = Get(server.baseUrl() + "/two");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, "/one");
  EXPECT_EQ(*second, "/two");
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(FetchTest, ConcurrentFetchesShareTheClient) {
  constexpr int kThreads = 8;
  constexpr int kFetches = 10;
  HttpTestServer server([](const RecordedRequest& r) { return answer(200, "page " + r.target); });
  // Sized before the threads start, so the outer vector does not move. Each thread appends only to
  // got[t], which is why no lock is needed.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFetches; ++i) {
        auto r = Get(server.baseUrl() + "/" + std::to_string(t) + "-" + std::to_string(i));
        // A failure is stored as text, so it shows up in the comparison below with its reason and
        // the slot is still filled.
        got[t].push_back(r ? *r : "error: " + r.error().text);
      }
    });
  }
  // Every thread must have ended before the results are read.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFetches; ++i) {
      EXPECT_EQ(got[t][i], "page /" + std::to_string(t) + "-" + std::to_string(i));
    }
  }
  // Idle connections are reused: never more open at once than fetches in flight.
  EXPECT_LE(server.connectionCount(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace controllers::scraper::util
