// The configuration-reading form of GuestKeyPairGet.
#include "locals/key_service.hpp"

#include <gtest/gtest.h>

#include "support/http_test_server.hpp"
#include "velmor-rest/config.hpp"

namespace locals {
namespace {

using testsupport::CannedResponse;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;

// Changes the settings between two calls and expects each call to use the values current at that
// moment. Reading them once and keeping them would send the second request to /one again.
TEST(GuestKeyPairGetConfigured, ReadsThePivotSettingsOnEveryCall) {
  HttpTestServer keys([](const RecordedRequest&) {
    CannedResponse r;
    r.body = "{\"KeyPair\":\"a2V5\"}";
    return r;
  });
  HttpTestServer pivot([&](const RecordedRequest&) {
    CannedResponse r;
    r.status = 403;  // never fills the slot, so every call asks the pivot again
    r.body = "no";
    return r;
  });
  // The slots are global to the process. A token left here by another test would make the calls
  // skip the pivot.
  gAppApis.Set(0, {});
  velmor_rest::XConfig["SsoConnString"] = pivot.baseUrl() + "/one";
  velmor_rest::XConfig["SsoAppBase64"] = "Rmlyc3Q=";
  EXPECT_FALSE(GuestKeyPairGet("abc"));
  velmor_rest::XConfig["SsoConnString"] = pivot.baseUrl() + "/two";
  velmor_rest::XConfig["SsoAppBase64"] = "U2Vjb25k";
  EXPECT_FALSE(GuestKeyPairGet("abc"));
  // The configuration is global too, so the entries are removed before other tests can see them.
  velmor_rest::XConfig.erase("SsoConnString");
  velmor_rest::XConfig.erase("SsoAppBase64");

  std::vector<RecordedRequest> seen = pivot.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/one/gate-token-get");
  EXPECT_EQ(seen[0].body, "{\"AppType\":\"Main\",\"AppBase64\":\"Rmlyc3Q=\"}");
  EXPECT_EQ(seen[1].target, "/two/gate-token-get");
  EXPECT_EQ(seen[1].body, "{\"AppType\":\"Main\",\"AppBase64\":\"U2Vjb25k\"}");
  // A refused pivot request must end the call before the key service is asked.
  EXPECT_TRUE(keys.requests().empty());
}

}  // namespace
}  // namespace locals
