/*
 * Trades sealed database credentials for a random token, and shows a token's stored record with
 * the password masked. IssueGateToken works in a fixed order: obtain the key pair, check the
 * optional sealed identity, open the credentials box, build the record, store it under a new
 * token. Each step returns at once on failure, so a refused request stores nothing.
 * InspectGateToken reads the same record back by token.
 */
#include "controllers/func/gate_token.hpp"

#include "controllers/func/app_identity.hpp"

#include <cstdint>
#include <vector>

#include "locals/cryptobox/open.hpp"
#include "locals/key_service.hpp"
#include "velmor-rest/config.hpp"
#include "velmor-rest/etc/base64.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/etc/util.hpp"
#include "velmor-rest/gate_token_base.hpp"
#include "velmor-rest/json/codec.hpp"
#include "velmor-rest/mdb.hpp"

namespace controllers::func {
namespace {

namespace etc = velmor_rest::etc;
namespace box = locals::cryptobox;

// The JSON object inside the credentials box.
struct Credentials {
  std::string Driver;
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;
  std::string Database;
  std::string Password;
};
BOOST_DESCRIBE_STRUCT(Credentials, (), (Driver, Host, Port, Username, Database, Password))

struct TokenReply {
  std::string GateToken;
};
BOOST_DESCRIBE_STRUCT(TokenReply, (), (GateToken))

TokenAnswer refuse(std::string_view tag, std::string text) {
  // Logged before text is moved into the answer, since a moved-from string has no dependable
  // content. The tag goes to the log only; the caller sees just the text.
  etc::LogStr(tag, text);
  return TokenAnswer{505, std::move(text), false};
}

}  // namespace

TokenAnswer IssueGateToken(const GateTokenGetReq& req, const Requester& requester) {
  std::string keyPairText;
  if (velmor_rest::ConfigFlag("IsLocalKeyPair")) {
    etc::ConsoleWrite("LocalKeyPair:\n");
    keyPairText = velmor_rest::ConfigValue("LocalKeyPair");
  } else {
    // The key pair is looked up by the client id the request states in the open. Both this source
    // and the local one deliver base64 text, decoded by the shared step below.
    auto fetched = locals::GuestKeyPairGet(req.ClientId);
    if (!fetched) return refuse("23443rw0dkwk", "Remote KeyPair Failure " + fetched.error().text);
    keyPairText = std::move(*fetched);
  }

  auto keyPair = etc::Base64StdDecode(keyPairText);
  if (!keyPair) return refuse("ertjhdssfwew", "Decryption Failure-1 " + keyPair.error().text);
  auto keys = box::CryptoBoxGetSecretPublicKeyFrom(*keyPair);
  if (!keys) return refuse("56432d5vd", "Decryption Failure-2:  " + keys.error().text);

  // Stays 0 when the request has no AppBase64, or when the sealed identity carries no sub id.
  std::int64_t ssoSubId = 0;
  if (!req.AppBase64.empty()) {
    auto sealedApp = etc::Base64StdDecode(req.AppBase64);
    if (!sealedApp) {
      return refuse("2l3krhjo21", "AppBase64 Decryption Failure-App1:  " + sealedApp.error().text);
    }
    auto app = box::CryptoBoxSealOpen(*sealedApp, keys->publicKey, keys->secretKey);
    if (app.result != 0) {
      return refuse("65afdfaefad",
                    "AppBase64 Decryption Failure-App2, boxRet: " + etc::NumToStr(app.result));
    }
    std::string identity = UnquotedIdentity(app.plaintext);
    etc::ConsoleWrite("clientid: " + identity + "\n");
    // ParseAppIdentity sets this only when it fails, so it is read only inside the failure branch.
    IdentityFailure failed{};
    auto parsed = ParseAppIdentity(identity, &failed);
    if (!parsed) {
      if (failed == IdentityFailure::kTooManySeparators) {
        return refuse("123p9yhsdoeu", parsed.error().text);
      }
      return refuse("01yhvhd932ur", "SsoSubId is not integer:  " + parsed.error().text);
    }
    ssoSubId = parsed->ssoSubId;
    const std::string& clientId = parsed->clientId;
    etc::ConsoleWrite("ssoSubId: " + etc::NumToStr(ssoSubId) + "\n");
    // The sealed client id must equal the plain one in the request; otherwise an identity sealed
    // for one client could be sent along with another client's id.
    if (clientId != req.ClientId) {
      return refuse("35dswrjuq3d", "AppBase64 ClientId mismatch Failure-App3: ");
    }
  }

  auto sealedCredentials = etc::Base64StdDecode(req.BeforeBase64);
  if (!sealedCredentials) {
    return refuse("4556fdeq3", "Decryption Failure-3:  " + sealedCredentials.error().text);
  }
  auto opened = box::CryptoBoxSealOpen(*sealedCredentials, keys->publicKey, keys->secretKey);
  if (opened.result != 0) {
    return refuse("bvsgrere",
                  "Decryption Failure-4(Wrong BB64Key): boxRet:" + etc::NumToStr(opened.result));
  }
  Credentials credentials;
  if (auto err = velmor_rest::json::ReadWhole(opened.plaintext, credentials)) {
    return refuse("2234sdfafae", "Decryption Failure-5: " + err->text);
  }

  velmor_rest::GateTokenBase record;
  // User u, password p, host h, port 3306 and database d give "u:p@tcp(h:3306)/d", followed by the
  // configured options. HidePassword relies on this layout: the first colon ends the user name and
  // "@tcp(" ends the password.
  record.ConnString = credentials.Username + ":" + credentials.Password + "@tcp(" +
                      credentials.Host + ":" + etc::NumToStr(credentials.Port) + ")/" +
                      credentials.Database + velmor_rest::ConfigValue("DBOptionString");
  record.SsoSubId = ssoSubId;
  record.RemoteIp = requester.RemoteIp;
  record.FrontIp = requester.FrontIp;
  record.FrontHost = requester.FrontHost;
  record.Referer = requester.Referer;

  auto stored = velmor_rest::json::WriteCompact(record);
  if (!stored) return TokenAnswer{505, "werqwrqwerqwr-MdbUpdate failed: " + stored.error().text};
  std::string token = etc::RandString(20);
  // The token is the key of the stored record. It is handed out only after the update succeeds, so
  // a caller does not receive a token whose record failed to be written.
  if (auto err = velmor_rest::MdbUpdate(token, *stored)) {
    return TokenAnswer{505, "werqwrqwerqwr-MdbUpdate failed: " + err->text};
  }
  auto reply = velmor_rest::json::WriteCompact(TokenReply{token});
  return TokenAnswer{200, reply ? std::move(*reply) : std::string(), true};
}

// Masks from the first colon to the last "@tcp(", so a password that itself contains either of
// them is still covered whole: "u:a:b@tcp(h:3306)/d" becomes "u:****@tcp(h:3306)/d".
std::string HidePassword(const std::string& connString) {
  auto colon = connString.find(':');
  auto address = connString.rfind("@tcp(");
  if (colon != std::string::npos && address != std::string::npos && colon < address) {
    return connString.substr(0, colon + 1) + "****" + connString.substr(address);
  }
  // A text without the expected layout is masked entirely, as it is unclear where a password would
  // sit; an empty one stays empty.
  return connString.empty() ? connString : "****";
}

TokenAnswer InspectGateToken(const std::string& gateToken) {
  auto stored = velmor_rest::MdbView(gateToken);
  if (!stored) return TokenAnswer{604, "ertvwerawqfd-MdbView failed: " + stored.error().text};
  velmor_rest::GateTokenBase record;
  if (auto err = velmor_rest::json::ReadWhole(*stored, record)) {
    return TokenAnswer{700, "323r3f2efd-AfterBase64-Content Format mismatch: " + err->text};
  }
  // Must come before the record is written out as the answer. Only the local copy changes; the
  // stored record keeps its password.
  record.ConnString = HidePassword(record.ConnString);
  auto body = velmor_rest::json::WriteCompact(record);
  return TokenAnswer{200, body ? std::move(*body) : std::string(), true};
}

}  // namespace controllers::func
