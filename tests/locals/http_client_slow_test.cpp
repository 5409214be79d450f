// Exchanges that run into the 20-second limit of HttpResponseWithGt.
#include "locals/http_client.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/http_test_server.hpp"

namespace locals {
namespace {

using testsupport::CannedResponse;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;

// The server takes the request and stays silent, so this test lasts as long as the limit. Only the
// start of the text is compared because the elapsed time follows it.
TEST(HttpResponseWithGtLimit, PeerThatNeverAnswersGives909) {
  HttpTestServer server([](const RecordedRequest&) {
    CannedResponse r;
    r.noAnswer = true;
    return r;
  });
  HttpAnswer got = HttpResponseWithGt("POST", server.baseUrl() + "/key-pair-get", "{}", "T");
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->text.starts_with(
      "[Error]:  Function Run from locals.HttpResponseWithGt   (Err): Operation timed out after "))
      << got.error->text;
  EXPECT_EQ(got.status, 909);
  EXPECT_EQ(got.body, "");
}

// Once the head has arrived, running out of time is no longer an error: the status stands and the
// bytes received so far are returned.
TEST(HttpResponseWithGtLimit, BodyStalledAfterTheHeadGivesThePartialBody) {
  HttpTestServer server([](const RecordedRequest&) {
    CannedResponse r;
    r.body = "{\"KeyPair\":\"0123456789\"}";
    r.stallAfterHead = true;
    return r;
  });
  HttpAnswer got = HttpResponseWithGt("POST", server.baseUrl() + "/key-pair-get", "{}", "T");
  EXPECT_FALSE(got.error) << got.error->text;
  EXPECT_EQ(got.status, 200);
  // These are the first 12 of the body's 24 bytes.
  EXPECT_EQ(got.body, "{\"KeyPair\":\"");
}

}  // namespace
}  // namespace locals
