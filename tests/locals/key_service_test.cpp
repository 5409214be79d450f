/*
 * Runs GuestKeyPairGet and GuestGateTokenGet against two local servers, one as the pivot that
 * hands out a gate token and one as the key service that takes it. A call looks in a slot of the
 * global gAppApis. If the token there is empty, it asks the pivot and stores the address and token
 * it gets, then posts the client id to that address. The tests change the canned answers to follow
 * each failure and check the error text, the log line and what stays in the slot. As the slots
 * outlive a test, the fixture empties them before and after each one.
 */
#include "locals/key_service.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "locals/key_service_records.hpp"
#include "support/http_test_server.hpp"
#include "velmor-rest/json/codec.hpp"

namespace locals {
namespace {

using testsupport::CannedResponse;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;

CannedResponse answer(int status, std::string body) {
  CannedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The text the JSON reader gives for body, as the services' answers are read.
template <class T>
std::string readerError(std::string_view body) {
  T record;
  auto err = velmor_rest::json::ReadWhole(body, record);
  EXPECT_TRUE(err) << body;
  return err ? err->text : std::string();
}

// The spaces at both ends are part of the text that is compared, here and in the next constant.
constexpr std::string_view kKeyPairGetRun = " Function Run from locals.GuestKeyPairGet  ";
constexpr std::string_view kGateTokenGetRun = " Function Run from locals.GuestGateTokenGet  ";

// Calls can be nested to match an error wrapped at each level. With kKeyPairGetRun and cause "x"
// it gives "[Error]:  Function Run from locals.GuestKeyPairGet   (Err): x", where the doubled and
// tripled spaces come from the constant.
std::string errLogText(std::string_view run, std::string_view cause) {
  return "[Error]: " + std::string(run) + " (Err): " + std::string(cause);
}

// A canned answer that the test changes between exchanges while server threads read it.
class Canned {
 public:
  explicit Canned(CannedResponse r) : r_(std::move(r)) {}
  // Replaces the answer under the lock, so a server thread sees either the old one or the new one,
  // never a mixture.
  void operator=(CannedResponse r) {
    std::lock_guard lock(mu_);
    r_ = std::move(r);
  }
  // Returns a copy, which stays usable after the lock is released and the answer is replaced.
  CannedResponse get() const {
    std::lock_guard lock(mu_);
    return r_;
  }

 private:
  // Mutable so that the const get() can lock it.
  mutable std::mutex mu_;
  CannedResponse r_;
};

// A fake pivot service and a fake key service; each answers what the test last told it.
class KeyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gAppApis.Set(0, {});
    gAppApis.Set(1, {});
    // The key server has to exist before the last step, because goodPivotAnswer() puts its address
    // into the pivot's answer.
    keys_ = std::make_unique<HttpTestServer>(
        [this](const RecordedRequest&) { return keyAnswer_.get(); });
    pivot_ = std::make_unique<HttpTestServer>(
        [this](const RecordedRequest&) { return pivotAnswer_.get(); });
    pivotAnswer_ = goodPivotAnswer();
  }
  void TearDown() override {
    gAppApis.Set(0, {});
    gAppApis.Set(1, {});
  }

  // The ApiUrl given here is how the code under test learns where the key service is. The tests
  // never pass that address to it.
  CannedResponse goodPivotAnswer() const {
    return answer(200, "{\"ApiUrl\":\"" + keys_->baseUrl() + "\",\"GateToken\":\"T1\"}");
  }
  static CannedResponse goodKeyAnswer() { return answer(200, "{\"KeyPair\":\"S2V5UGFpcg==\"}"); }

  velmor_rest::etc::Result<std::string> keyPairGet(std::string_view clientId = "abc") {
    return GuestKeyPairGet(clientId, pivot_->baseUrl(), "QXBwSWQ=");
  }

  // The answers are declared before the servers and so are destroyed after them, which keeps them
  // alive for handlers still running during shutdown. The pivot's answer starts blank because the
  // key server's address is not known until SetUp.
  Canned pivotAnswer_{CannedResponse{}};
  Canned keyAnswer_{goodKeyAnswer()};
  std::unique_ptr<HttpTestServer> keys_;
  std::unique_ptr<HttpTestServer> pivot_;
};

TEST_F(KeyServiceTest, EmptySlotAsksThePivotThenTheKeyService) {
  testing::internal::CaptureStdout();
  auto got = keyPairGet("client-7");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "S2V5UGFpcg==");
  // Silence on stdout shows that the token was not taken from the slot, since that path prints a
  // line.
  EXPECT_EQ(out, "");

  std::vector<RecordedRequest> pivotSeen = pivot_->requests();
  ASSERT_EQ(pivotSeen.size(), 1u);
  EXPECT_EQ(pivotSeen[0].method, "POST");
  EXPECT_EQ(pivotSeen[0].target, "/gate-token-get");
  EXPECT_EQ(pivotSeen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(pivotSeen[0].body, "{\"AppType\":\"Main\",\"AppBase64\":\"QXBwSWQ=\"}");

  std::vector<RecordedRequest> keySeen = keys_->requests();
  ASSERT_EQ(keySeen.size(), 1u);
  EXPECT_EQ(keySeen[0].method, "POST");
  EXPECT_EQ(keySeen[0].target, "/key-pair-get");
  EXPECT_EQ(keySeen[0].header("GateToken"), "T1");
  EXPECT_EQ(keySeen[0].header("RemoteIp"), "localhost");
  EXPECT_EQ(keySeen[0].header("Referer"), "http://localhost");
  EXPECT_FALSE(keySeen[0].hasHeader("Content-Type"));
  EXPECT_EQ(keySeen[0].body, "{\"ClientId\":\"client-7\"}");

  AppApi slot = gAppApis.Get(0);
  EXPECT_EQ(slot.ApiUrl, keys_->baseUrl());
  EXPECT_EQ(slot.GateToken, "T1");
  // Filling slot 0 must leave slot 1 empty.
  EXPECT_EQ(gAppApis.Get(1).GateToken, "");
}

TEST_F(KeyServiceTest, FilledSlotGoesStraightToTheKeyService) {
  // T9 differs from the T1 that the pivot would give, so the header below shows which source was
  // used.
  gAppApis.Set(0, {keys_->baseUrl(), "T9"});
  testing::internal::CaptureStdout();
  auto got = keyPairGet();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "S2V5UGFpcg==");
  EXPECT_EQ(out, "GateToken already is in the ARRAY\n");
  EXPECT_TRUE(pivot_->requests().empty());
  std::vector<RecordedRequest> keySeen = keys_->requests();
  ASSERT_EQ(keySeen.size(), 1u);
  EXPECT_EQ(keySeen[0].header("GateToken"), "T9");
}

TEST_F(KeyServiceTest, SecondCallUsesTheCachedToken) {
  ASSERT_TRUE(keyPairGet());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(keyPairGet());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GateToken already is in the ARRAY\n");
  // One pivot request for two key requests: the second call reused the stored token.
  EXPECT_EQ(pivot_->requests().size(), 1u);
  EXPECT_EQ(keys_->requests().size(), 2u);
}

TEST_F(KeyServiceTest, PivotBaseIsJoinedWithoutTouchingSlashes) {
  // The base ends in a slash and the path starts with one. Both are kept, so "/sso/" and
  // "/gate-token-get" give "/sso//gate-token-get".
  auto got = GuestKeyPairGet("abc", pivot_->baseUrl() + "/sso/", "QXBwSWQ=");
  ASSERT_TRUE(got) << got.error().text;
  std::vector<RecordedRequest> pivotSeen = pivot_->requests();
  ASSERT_EQ(pivotSeen.size(), 1u);
  EXPECT_EQ(pivotSeen[0].target, "/sso//gate-token-get");
}

// Whether a slot counts as filled depends on the token, not the address. The first call stores the
// address and goes on with an empty token, and the second has to ask the pivot again.
TEST_F(KeyServiceTest, EmptyPivotTokenIsStoredButLeavesTheSlotUnfilled) {
  pivotAnswer_ = answer(200, "{\"ApiUrl\":\"" + keys_->baseUrl() + "\",\"GateToken\":\"\"}");
  ASSERT_TRUE(keyPairGet());
  AppApi slot = gAppApis.Get(0);
  EXPECT_EQ(slot.ApiUrl, keys_->baseUrl());
  EXPECT_EQ(slot.GateToken, "");
  std::vector<RecordedRequest> keySeen = keys_->requests();
  ASSERT_EQ(keySeen.size(), 1u);
  EXPECT_TRUE(keySeen[0].hasHeader("GateToken"));
  EXPECT_EQ(keySeen[0].header("GateToken"), "");

  ASSERT_TRUE(keyPairGet());
  EXPECT_EQ(pivot_->requests().size(), 2u);
}

TEST_F(KeyServiceTest, RefusedKeyRequestEmptiesTheTokenAndFailsWithTheBareText) {
  keyAnswer_ = answer(403, "token expired");
  testing::internal::CaptureStderr();
  auto got = keyPairGet();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  // A refusal gives the run text alone, without the "[Error]:" and "(Err):" parts that wrap an
  // underlying cause. The service's own words go only to the log.
  EXPECT_EQ(got.error().text, kKeyPairGetRun);
  EXPECT_NE(log.find("[Log]: 09665gsre3-Request Fail token expired @ " +
                     std::string(kKeyPairGetRun) + "\n"),
            std::string::npos)
      << log;
  AppApi slot = gAppApis.Get(0);
  EXPECT_EQ(slot.ApiUrl, keys_->baseUrl());
  // Dropping the token while keeping the address is what makes the next call fetch a new one.
  // Otherwise the refused token would be sent again and again.
  EXPECT_EQ(slot.GateToken, "");

  keyAnswer_ = goodKeyAnswer();
  ASSERT_TRUE(keyPairGet());
  // One pivot request came from the refused call and one from the retry.
  EXPECT_EQ(pivot_->requests().size(), 2u);
  EXPECT_EQ(gAppApis.Get(0).GateToken, "T1");
}

TEST_F(KeyServiceTest, RefusedPivotRequestLeavesTheSlotAsItWas) {
  // An address with no token still counts as unfilled, so the pivot is asked, and the old address
  // makes any unwanted write to the slot visible.
  gAppApis.Set(0, {"http://old.example", ""});
  pivotAnswer_ = answer(500, "pivot down");
  testing::internal::CaptureStderr();
  auto got = keyPairGet();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  // The inner call fails with its bare run text, which the outer call wraps once as the cause.
  EXPECT_EQ(got.error().text, errLogText(kKeyPairGetRun, kGateTokenGetRun));
  EXPECT_NE(log.find("[Log]: 87ty344ra3-Request Fail pivot down @ " +
                     std::string(kGateTokenGetRun) + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Log]: 23rfsr3qrase @ " + std::string(kKeyPairGetRun) + "\n"),
            std::string::npos)
      << log;
  AppApi slot = gAppApis.Get(0);
  EXPECT_EQ(slot.ApiUrl, "http://old.example");
  EXPECT_EQ(slot.GateToken, "");
  EXPECT_TRUE(keys_->requests().empty());
}

// A missing field is not a decoding error. The call succeeds with an empty string, so callers must
// check for that themselves.
TEST_F(KeyServiceTest, KeyAnswerWithoutKeyPairGivesAnEmptyText) {
  keyAnswer_ = answer(200, "{\"Other\":\"x\"}");
  auto got = keyPairGet();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "");
}

TEST_F(KeyServiceTest, UndecodableAnswersFail) {
  struct Case {
    const char* name;
    bool pivot;  // which service sends the bad body
    std::string body;
  };
  // The third row is valid JSON followed by extra text, which must fail because the whole body has
  // to be a single value.
  const Case cases[] = {
      {"pivot: not JSON", true, "<html>"},
      {"pivot: wrong kind", true, "{\"ApiUrl\":5,\"GateToken\":\"T1\"}"},
      {"pivot: trailing text", true, "{\"ApiUrl\":\"a\",\"GateToken\":\"T1\"} x"},
      {"key: not JSON", false, "{\"KeyPair\":"},
      {"key: wrong kind", false, "{\"KeyPair\":[1]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key rows leave T1 in the slot. Without this reset the next round would find it and skip
    // the pivot.
    gAppApis.Set(0, {});
    CannedResponse bad = answer(200, c.body);
    pivotAnswer_ = c.pivot ? bad : goodPivotAnswer();
    keyAnswer_ = c.pivot ? goodKeyAnswer() : bad;
    testing::internal::CaptureStderr();
    auto got = keyPairGet();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got);
    if (c.pivot) {
      // A pivot failure passes through two functions and is wrapped twice. A key service failure
      // is wrapped once.
      EXPECT_EQ(got.error().text,
                errLogText(kKeyPairGetRun,
                           errLogText(kGateTokenGetRun, readerError<PivotAnswer>(c.body))));
      EXPECT_NE(log.find("[Log]: 45425fd34sd-Json Format " + pivot_->baseUrl() +
                         "/gate-token-get @ " + std::string(kGateTokenGetRun) + "\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(gAppApis.Get(0).GateToken, "");
    } else {
      EXPECT_EQ(got.error().text, errLogText(kKeyPairGetRun, readerError<KeyPairAnswer>(c.body)));
      EXPECT_NE(log.find("[Log]: 9074tf32de @ " + std::string(kKeyPairGetRun) + "\n"),
                std::string::npos)
          << log;
      // The pivot step had already succeeded, and an unreadable key answer, unlike a 403, does not
      // clear the token.
      EXPECT_EQ(gAppApis.Get(0).GateToken, "T1");
    }
  }
}

TEST_F(KeyServiceTest, UnreachablePivotNestsTheClientsText) {
  CannedResponse silent;
  silent.closeWithoutAnswer = true;
  pivotAnswer_ = silent;
  testing::internal::CaptureStderr();
  auto got = keyPairGet();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  const std::string post =
      " Function Run Error in The HTTP request failed with error locals.HttpResponseSimplePost "
      "Empty reply from server ";
  // Three layers meet here: the HTTP client's text, wrapped by GuestGateTokenGet and then by
  // GuestKeyPairGet.
  EXPECT_EQ(got.error().text, errLogText(kKeyPairGetRun, errLogText(kGateTokenGetRun, post)));
  EXPECT_NE(log.find("[Log]: 45425fd34sd-The HTTP request " + pivot_->baseUrl() +
                     "/gate-token-get @ " + std::string(kGateTokenGetRun) + "\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(keys_->requests().empty());
}

TEST_F(KeyServiceTest, MissingPivotAddressFailsTheExchange) {
  // With an empty base the joined URL is just "/gate-token-get", which has no host to connect to.
  // Only the text up to the client's own reason is compared.
  auto got = GuestKeyPairGet("abc", "", "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with(
      errLogText(kKeyPairGetRun, errLogText(kGateTokenGetRun,
                                            " Function Run Error in The HTTP request failed with "
                                            "error locals.HttpResponseSimplePost "))))
      << got.error().text;
  EXPECT_TRUE(pivot_->requests().empty());
}

TEST_F(KeyServiceTest, UnreachableKeyServiceKeepsTheToken) {
  CannedResponse silent;
  silent.closeWithoutAnswer = true;
  keyAnswer_ = silent;
  testing::internal::CaptureStderr();
  auto got = keyPairGet();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            errLogText(kKeyPairGetRun,
                       "[Error]:  Function Run from locals.HttpResponseWithGt   (Err): Empty reply "
                       "from server"));
  EXPECT_NE(log.find("[Log]: 1eadwrq34dxc-The HTTP request " + keys_->baseUrl() +
                     "/key-pair-get @ " + std::string(kKeyPairGetRun) + "\n"),
            std::string::npos)
      << log;
  // A dropped connection is not a refusal, so T1 stays and the next call can use it without asking
  // the pivot.
  EXPECT_EQ(gAppApis.Get(0).GateToken, "T1");
}

// Calls the token step on its own with slot 1. The returned value and the stored slot must agree,
// and slot 0 must stay empty.
TEST_F(KeyServiceTest, GateTokenSlotsAreSeparate) {
  auto got = GuestGateTokenGet(1, pivot_->baseUrl(), "QXBwSWQ=");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->ApiUrl, keys_->baseUrl());
  EXPECT_EQ(got->GateToken, "T1");
  EXPECT_EQ(gAppApis.Get(1).GateToken, "T1");
  EXPECT_EQ(gAppApis.Get(0).GateToken, "");
}

TEST_F(KeyServiceTest, SlotOutsideTheArrayIsRefused) {
  // These are the nearest values on either side of the valid 0 and 1. They are refused before any
  // request goes out.
  for (int slot : {-1, 2}) {
    SCOPED_TRACE(slot);
    auto got = GuestGateTokenGet(slot, pivot_->baseUrl(), "QXBwSWQ=");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "appType must be 0 or 1, got " + std::to_string(slot));
  }
  EXPECT_TRUE(pivot_->requests().empty());
}

TEST_F(KeyServiceTest, ConcurrentCallersShareTheSlot) {
  constexpr int kThreads = 8;
  // Sized in advance so that each thread writes only its own element. This needs no lock, and the
  // vector never reallocates under the threads.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, i] {
      auto got = keyPairGet();
      results[i] = got ? *got : got.error().text;
    });
  }
  // Joining comes first, since the results may be read only once the threads have finished writing
  // them.
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "S2V5UGFpcg==");
  EXPECT_EQ(keys_->requests().size(), static_cast<std::size_t>(kThreads));
  // Several threads can find the slot empty at the same moment and each ask the pivot, so the
  // count depends on timing and only its lower bound is fixed.
  EXPECT_GE(pivot_->requests().size(), 1u);
  EXPECT_EQ(gAppApis.Get(0).GateToken, "T1");
}

}  // namespace
}  // namespace locals
