/*
 * Sends real requests to a local test server through both client functions and checks what went
 * out and what came back. Each test gives the server a handler that builds its answer, makes the
 * call, then reads the recorded requests. The two functions differ most in failure:
 * HttpResponseSimplePost reports status 0, HttpResponseWithGt reports 909, and a body cut short is
 * an error for the first but is returned as it is by the second. Any status the peer sends counts
 * as a completed exchange for both. The error texts and log lines are compared literally, odd
 * spacing included.
 */
#include "locals/http_client.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_test_server.hpp"

namespace locals {
namespace {

using testsupport::CannedResponse;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;

// Starts from a default response, so special behaviour such as gzip stays as it was unless the
// caller sets it on the result.
CannedResponse answer(int status, std::string body, testsupport::HeaderList headers = {}) {
  CannedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Declares more body bytes than it sends and closes the connection after the head.
CannedResponse cutShort(std::string body) {
  // Both callers pass 10 bytes, so 20 - 10 = 10 bytes never arrive.
  return answer(200, std::move(body), {{"Content-Length", "20"}, {"Connection", "close"}});
}

// The peer accepts the request and hangs up without sending a byte, which the client words as
// "Empty reply from server".
CannedResponse closeWithoutAnswer() {
  CannedResponse r;
  r.closeWithoutAnswer = true;
  return r;
}

TEST(HttpResponseSimplePost, PostsJsonWhateverTheMethodArgument) {
  HttpTestServer server([](const RecordedRequest&) { return answer(200, "{\"ok\":1}"); });
  // The argument has no effect here: even "GET" and the empty string must reach the server as a
  // POST.
  for (const char* method : {"POST", "GET", ""}) {
    SCOPED_TRACE(method);
    HttpAnswer got = HttpResponseSimplePost(method, server.baseUrl() + "/gate-token-get",
                                            "{\"AppType\":\"Main\"}");
    EXPECT_FALSE(got.error) << got.error->text;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{\"ok\":1}");
  }
  std::vector<RecordedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const RecordedRequest& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/gate-token-get");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Without an Expect header the client sends the body at once instead of first asking the
    // server for leave to continue.
    EXPECT_FALSE(r.hasHeader("Expect"));
    EXPECT_EQ(r.body, "{\"AppType\":\"Main\"}");
  }
}

TEST(HttpResponseSimplePost, AnyStatusIsACompletedExchange) {
  struct Case {
    int status;
    std::string body;
  };
  // 909 is included because HttpResponseWithGt uses that number for its own failures. Coming from
  // a peer, it is passed on like any other status.
  const Case cases[] = {{200, "fine"}, {403, "denied"}, {500, ""}, {909, "odd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The handler refers to c by reference, which holds because the server is destroyed at the end
    // of the same round.
    HttpTestServer server([&](const RecordedRequest&) { return answer(c.status, c.body); });
    HttpAnswer got = HttpResponseSimplePost("POST", server.baseUrl(), "{}");
    EXPECT_FALSE(got.error) << got.error->text;
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST(HttpResponseSimplePost, FollowsRedirectsUpToTen) {
  HttpTestServer server([](const RecordedRequest& r) {
    // The two named targets must be tested before the number is parsed, since std::stoi throws on
    // text such as "final" or "loop".
    if (r.target == "/final") return answer(200, "arrived");
    if (r.target == "/loop") return answer(302, "", {{"Location", "/loop"}});
    const int hop = std::stoi(r.target.substr(1));
    // The chain runs from /1 to /10, and /10 leads to /final. That makes exactly ten redirects,
    // the most that are followed.
    const std::string next = hop == 10 ? "/final" : "/" + std::to_string(hop + 1);
    return answer(307, "", {{"Location", next}});
  });
  HttpAnswer got = HttpResponseSimplePost("POST", server.baseUrl() + "/1", "{}");
  EXPECT_FALSE(got.error) << got.error->text;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "arrived");
  // Ten redirecting answers and the final one make 11 requests.
  EXPECT_EQ(server.requests().size(), 11u);

  // The target redirects to itself, so the limit is what ends the chain, and that is reported as a
  // failed exchange.
  HttpAnswer looped = HttpResponseSimplePost("POST", server.baseUrl() + "/loop", "{}");
  ASSERT_TRUE(looped.error);
  EXPECT_EQ(looped.error->text,
            " Function Run Error in The HTTP request failed with error "
            "locals.HttpResponseSimplePost Maximum (10) redirects followed ");
  EXPECT_EQ(looped.status, 0);
  EXPECT_EQ(looped.body, "");
}

TEST(HttpResponseSimplePost, FailedExchangeGivesStatusZeroAndItsText) {
  HttpTestServer server([](const RecordedRequest&) { return closeWithoutAnswer(); });
  // Capturing has to end before the first ASSERT. An early return would leave it active, and the
  // next test to capture would abort.
  testing::internal::CaptureStderr();
  HttpAnswer got = HttpResponseSimplePost("POST", server.baseUrl(), "{}");
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string text =
      " Function Run Error in The HTTP request failed with error locals.HttpResponseSimplePost "
      "Empty reply from server ";
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text, text);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.body, "");
  // The log holds the same text that the caller gets, after a fixed tag. Searching for it leaves
  // room for other output on stderr.
  EXPECT_NE(log.find("[Log]: 65rfg0csdew @ " + text + "\n"), std::string::npos) << log;
}

TEST(HttpResponseSimplePost, UnreachablePeerNamesTheClientsReason) {
  // Nothing listens on the port of a server that is gone.
  std::string url;
  {
    HttpTestServer gone([](const RecordedRequest&) { return answer(200, ""); });
    url = gone.baseUrl();
  }
  HttpAnswer got = HttpResponseSimplePost("POST", url, "{}");
  ASSERT_TRUE(got.error);
  const std::string& text = got.error->text;
  // The port differs from run to run, so only the text before it and the text at the end are
  // compared.
  EXPECT_TRUE(
      text.starts_with(" Function Run Error in The HTTP request failed with error "
                       "locals.HttpResponseSimplePost Failed to connect to 127.0.0.1 port "))
      << text;
  EXPECT_TRUE(text.ends_with(": Couldn't connect to server ")) << text;
  EXPECT_EQ(got.status, 0);
}

// The head arrived with status 200, yet the answer counts as failed: the status goes back to 0 and
// the 10 received bytes are dropped. The "ReadAll error" wording sets this apart from a request
// that got no answer.
TEST(HttpResponseSimplePost, BodyCutShortIsAReadFailure) {
  HttpTestServer server([](const RecordedRequest&) { return cutShort("0123456789"); });
  HttpAnswer got = HttpResponseSimplePost("POST", server.baseUrl(), "{}");
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text,
            " Function Run Error in ReadAll error locals.HttpResponseSimplePost "
            "transfer closed with 10 bytes remaining to read ");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.body, "");
}

TEST(HttpClient, GzipAnswersAreDecoded) {
  HttpTestServer server([](const RecordedRequest&) {
    CannedResponse r = answer(200, "{\"KeyPair\":\"abc\"}");
    r.gzip = true;
    return r;
  });
  HttpAnswer simple = HttpResponseSimplePost("POST", server.baseUrl(), "{}");
  HttpAnswer withGt = HttpResponseWithGt("POST", server.baseUrl(), "{}", "T");
  // Looping over pointers applies the same checks to both answers without copying them.
  for (const HttpAnswer* got : {&simple, &withGt}) {
    EXPECT_FALSE(got->error) << got->error->text;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "{\"KeyPair\":\"abc\"}");
  }
  // The header must name gzip alone, so a server has no other encoding to choose.
  for (const RecordedRequest& r : server.requests()) EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
}

TEST(HttpClient, EmptyBodyIsSentAsAnEmptyPost) {
  HttpTestServer server([](const RecordedRequest&) { return answer(200, "ok"); });
  // A default string_view has a null data pointer as well as length 0. The request must still be a
  // POST that declares a length of 0, not one without a body length.
  HttpAnswer simple = HttpResponseSimplePost("POST", server.baseUrl(), std::string_view());
  HttpAnswer withGt = HttpResponseWithGt("POST", server.baseUrl(), std::string_view(), "T");
  for (const HttpAnswer* got : {&simple, &withGt}) {
    EXPECT_FALSE(got->error) << got->error->text;
    EXPECT_EQ(got->status, 200);
  }
  std::vector<RecordedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const RecordedRequest& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.body, "");
  }
}

TEST(HttpResponseWithGt, SendsTheThreeHeadersAndNoContentType) {
  HttpTestServer server([](const RecordedRequest&) { return answer(200, "{\"KeyPair\":\"k\"}"); });
  struct Case {
    const char* method;
    const char* token;
  };
  // Unlike HttpResponseSimplePost, this function honours the method, hence the PUT. The empty
  // token checks that the header is still sent, with an empty value.
  const Case cases[] = {{"POST", "tok-123"}, {"PUT", "T"}, {"POST", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.token);
    HttpAnswer got = HttpResponseWithGt(c.method, server.baseUrl() + "/key-pair-get",
                                        "{\"ClientId\":\"abc\"}", c.token);
    EXPECT_FALSE(got.error) << got.error->text;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{\"KeyPair\":\"k\"}");
    std::vector<RecordedRequest> seen = server.requests();
    ASSERT_FALSE(seen.empty());
    // The server is shared by all the cases and its record keeps growing, so the last entry
    // belongs to the call just made.
    const RecordedRequest& r = seen.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/key-pair-get");
    EXPECT_EQ(r.header("RemoteIp"), "localhost");
    EXPECT_EQ(r.header("Referer"), "http://localhost");
    // Presence is checked apart from the value, so that a missing header cannot pass for an empty
    // one.
    EXPECT_TRUE(r.hasHeader("GateToken"));
    EXPECT_EQ(r.header("GateToken"), c.token);
    EXPECT_FALSE(r.hasHeader("Content-Type"));
    EXPECT_FALSE(r.hasHeader("Expect"));
    EXPECT_EQ(r.body, "{\"ClientId\":\"abc\"}");
  }
}

// A refusal comes back with its status and body and no error, which leaves the caller to tell 403
// from 200.
TEST(HttpResponseWithGt, AnyStatusIsACompletedExchange) {
  HttpTestServer server([](const RecordedRequest&) { return answer(403, "no such token"); });
  HttpAnswer got = HttpResponseWithGt("POST", server.baseUrl(), "{}", "T");
  EXPECT_FALSE(got.error) << got.error->text;
  EXPECT_EQ(got.status, 403);
  EXPECT_EQ(got.body, "no such token");
}

TEST(HttpResponseWithGt, RequestThatCannotBeBuiltGives909) {
  HttpTestServer server([](const RecordedRequest&) { return answer(200, ""); });
  struct Case {
    std::string method;
    std::string url;
    std::string cause;
  };
  // Each row fails while the request is being put together: a space in the method or no method at
  // all, a line break in the URL, a port above 65535, and a URL with neither scheme nor host.
  const Case cases[] = {
      {"BAD METHOD", server.baseUrl(), "invalid method \"BAD METHOD\""},
      {"", server.baseUrl(), "invalid method \"\""},
      {"POST", server.baseUrl() + "/a\nb", "invalid control character in URL"},
      {"POST", "http://127.0.0.1:99999/key-pair-get",
       "Port number was not a decimal number between 0 and 65535"},
      {"POST", "/key-pair-get", "Bad scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    testing::internal::CaptureStderr();
    HttpAnswer got = HttpResponseWithGt(c.method, c.url, "{}", "T");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text,
              "[Error]:  Function Run from locals.HttpResponseWithGt   (Err): " + c.cause);
    EXPECT_EQ(got.status, 909);
    EXPECT_EQ(got.body, "");
    // The NewRequest tag marks a failure in building the request. Failures in the exchange itself
    // are logged under the client.Do tag.
    EXPECT_NE(log.find("[Log]: xcawrq3276fa-NewRequest " + c.url +
                       " @  Function Run from locals.HttpResponseWithGt  \n"),
              std::string::npos)
        << log;
  }
  // Three of the rows point at this live server, so an empty record shows that nothing was sent
  // for them.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpResponseWithGt, FailedExchangeGives909) {
  HttpTestServer server([](const RecordedRequest&) { return closeWithoutAnswer(); });
  struct Case {
    const char* name;
    std::string token;
    std::string cause;
  };
  // The line break would otherwise let the token add a header of its own. It is refused under the
  // same tag and status as a peer that hangs up.
  const Case cases[] = {
      {"no answer", "T", "Empty reply from server"},
      {"token with a line break", "T\r\nX-Extra: 1",
       "invalid header field value for \"GateToken\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    HttpAnswer got = HttpResponseWithGt("POST", server.baseUrl() + "/key-pair-get", "{}", c.token);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text,
              "[Error]:  Function Run from locals.HttpResponseWithGt   (Err): " + c.cause);
    EXPECT_EQ(got.status, 909);
    EXPECT_EQ(got.body, "");
    EXPECT_NE(log.find("[Log]: wewer2354e-client.Do " + server.baseUrl() +
                       "/key-pair-get @  Function Run from locals.HttpResponseWithGt  \n"),
              std::string::npos)
        << log;
  }
  // Only the "no answer" row reached the server. The refused token never left the client.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The same kind of answer makes HttpResponseSimplePost fail. Here the 10 bytes come back with
// status 200 and no error, so the caller has to notice that the body is incomplete.
TEST(HttpResponseWithGt, BodyCutShortAfterTheHeadIsReturnedAsIs) {
  HttpTestServer server([](const RecordedRequest&) { return cutShort("{\"KeyPair\""); });
  HttpAnswer got = HttpResponseWithGt("POST", server.baseUrl(), "{}", "T");
  EXPECT_FALSE(got.error) << got.error->text;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "{\"KeyPair\"");
}

}  // namespace
}  // namespace locals
