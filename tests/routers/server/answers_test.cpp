// Whole answers on the wire for every answer form, the router's and error handler's answers,
// CORS, and the finish line.
#include <gtest/gtest.h>

#include "routers/server/request_logger.hpp"
#include "test_server.hpp"

namespace routers::server::testing {
namespace {

// Puts together a whole HTTP/1.1 request as raw text. `extra` goes in between the Host line and
// the closing headers, so each header in it must bring its own CRLF. request("POST", "/text")
// gives the request line, "Host: test", "Content-Length: 0", "Connection: close" and the blank
// line.
std::string request(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string_view extra = {}) {
  std::string r(method);
  r.append(" ").append(target).append(" HTTP/1.1\r\nHost: test\r\n").append(extra);
  // A POST states its length even when the body is empty; GET, HEAD and OPTIONS without a body
  // send no Content-Length at all.
  if (!body.empty() || method == "POST") {
    r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  r.append("Connection: close\r\n\r\n").append(body);
  return r;
}

// The order of these two lines matters, because the tests compare whole answers as one string.
constexpr std::string_view kCors = "Vary: Origin\r\nAccess-Control-Allow-Origin: *\r\n";

// The answer a routed request gets: CORS headers, then the form's content type and length.
std::string routed(std::string_view statusLine, std::string_view type, std::string_view body) {
  // The headers are appended in the order the server must send them: CORS, type, length,
  // connection. An empty body still expects "Content-Length: 0", as the "unwritable value" case
  // does.
  std::string a(statusLine);
  a.append("\r\n").append(kCors);
  if (!type.empty()) a.append("Content-Type: ").append(type).append("\r\n");
  a.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  a.append("Connection: close\r\n\r\n").append(body);
  return a;
}

constexpr std::string_view kText = "text/plain; charset=UTF-8";
constexpr std::string_view kJson = "application/json; charset=UTF-8";

// Each case compares the complete answer, so a changed header order, a missing header or a stray
// byte fails it. Only the Date header is taken out first, since its value changes from run to run.
TEST(Answers, EveryFormOnTheWire) {
  RunningServer rs(InstallSample);
  ASSERT_GT(rs.port(), 0);
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  // Cases that routed() cannot express are written out in full: HEAD and preflight answers carry
  // no Content-Length, and "/refused" carries no CORS headers. Of the two escape cases, "/a%20b"
  // reaches its route, while "/%74ext" gives 404 although %74 is the letter t and the decoded path
  // would be "/text".
  const Case cases[] = {
      {"text", request("POST", "/text"), routed("HTTP/1.1 200 OK", kText, "plain & <text>")},
      {"json value", request("POST", "/json"), routed("HTTP/1.1 200 OK", kJson, "\"a\\u0026b\"\n")},
      {"raw json", request("POST", "/raw?pretty"), routed("HTTP/1.1 200 OK", kJson, "{\"a\":1}")},
      {"status 600", request("POST", "/600"),
       routed("HTTP/1.1 600 status code 600", kText, "db down")},
      {"status 508", request("POST", "/508"),
       routed("HTTP/1.1 508 Loop Detected", kText, "denied")},
      {"handler error", request("POST", "/fail"),
       routed("HTTP/1.1 500 Internal Server Error", kJson,
              "{\"message\":\"Internal Server Error\"}\n")},
      {"unwritable value", request("POST", "/nan"), routed("HTTP/1.1 200 OK", kJson, "")},
      {"not found", request("POST", "/nope"),
       routed("HTTP/1.1 404 Not Found", kJson, "{\"message\":\"Not Found\"}\n")},
      {"not found pretty", request("POST", "/nope?pretty"),
       routed("HTTP/1.1 404 Not Found", kJson, "{\n  \"message\": \"Not Found\"\n}\n")},
      {"method not allowed", request("GET", "/text"),
       routed("HTTP/1.1 405 Method Not Allowed", kJson, "{\"message\":\"Method Not Allowed\"}\n")},
      {"head gets no body", request("HEAD", "/text"),
       "HTTP/1.1 405 Method Not Allowed\r\n" + std::string(kCors) + "Connection: close\r\n\r\n"},
      {"query does not route", request("POST", "/text?a=1&b"),
       routed("HTTP/1.1 200 OK", kText, "plain & <text>")},
      {"canonical escape routes decoded", request("POST", "/a%20b"),
       routed("HTTP/1.1 200 OK", kText, "space")},
      {"other escape routes as sent", request("POST", "/%74ext"),
       routed("HTTP/1.1 404 Not Found", kJson, "{\"message\":\"Not Found\"}\n")},
      {"preflight", request("OPTIONS", "/text", {}, "Origin: https://shop.example\r\n"),
       "HTTP/1.1 204 No Content\r\nVary: Origin\r\nVary: Access-Control-Request-Method\r\n"
       "Vary: Access-Control-Request-Headers\r\nAccess-Control-Allow-Origin: *\r\n"
       "Access-Control-Allow-Methods: GET,HEAD,PUT,PATCH,POST,DELETE\r\n"
       "Access-Control-Allow-Headers: Origin,Content-Type,Accept\r\nConnection: close\r\n\r\n"},
      {"preflight of an unknown path", request("OPTIONS", "/nope"),
       "HTTP/1.1 204 No Content\r\nVary: Origin\r\nVary: Access-Control-Request-Method\r\n"
       "Vary: Access-Control-Request-Headers\r\nAccess-Control-Allow-Origin: *\r\n"
       "Access-Control-Allow-Methods: GET,HEAD,PUT,PATCH,POST,DELETE\r\n"
       "Access-Control-Allow-Headers: Origin,Content-Type,Accept\r\nConnection: close\r\n\r\n"},
      {"answered before routing", request("POST", "/refused"),
       "HTTP/1.1 709 status code 709\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Content-Length: 53\r\nConnection: close\r\n\r\n"
       "Request Function Not Found in Middleware for /refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the trace above
    // names the case that failed.
    EXPECT_EQ(WithoutDate(Exchange(rs.port(), c.request)), c.answer);
  }
}

TEST(Answers, DateHeaderOnEveryAnswer) {
  RunningServer rs(InstallSample);
  std::string answer = Exchange(rs.port(), request("POST", "/text"));
  // The leading CRLF ties the match to the start of a header line, so "Date: " inside another
  // value is not taken for the header.
  std::size_t at = answer.find("\r\nDate: ");
  ASSERT_NE(at, std::string::npos) << answer;
  // Starting at `at + 2` steps over the CRLF that was just matched; from `at` the search would
  // find that same CRLF again.
  std::size_t eol = answer.find("\r\n", at + 2);
  // The time itself cannot be predicted, so the check is on the width: "Date: " is 6 characters
  // and the fixed-width HTTP date 29, which makes 35 between the two line ends.
  EXPECT_EQ(eol - at - 2, std::string_view("Date: Mon, 02 Jan 2006 15:04:05 GMT").size());
  EXPECT_EQ(answer.substr(eol - 4, 4), " GMT");
}

// Eight requests go out and six lines are expected. "/refused" and the OPTIONS preflight leave no
// line, whereas the router's own 404 and 405 answers do.
TEST(Answers, FinishLineOnlyForRoutedAnswers) {
  RunningServer rs(InstallSample);
  const std::string requests[] = {
      request("POST", "/text?x=1&pretty"),
      request("GET", "/text"),
      request("POST", "/refused"),
      request("OPTIONS", "/text"),
      request("POST", "/fail"),
      request("HEAD", "/nope"),
      request("POST", "/nan"),
      request("POST", "/600"),
  };
  ::testing::internal::CaptureStdout();
  // The answers are not looked at here. Sending the requests one after another is what gives the
  // captured lines a fixed order.
  for (const std::string& r : requests) (void)Exchange(rs.port(), r);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The uri is printed with its query string as sent, and each line has a space before its
  // newline.
  EXPECT_EQ(out,
            "Finish >> method=POST, uri=/text?x=1&pretty, status=200 \n"
            "Finish >> method=GET, uri=/text, status=405 \n"
            "Finish >> method=POST, uri=/fail, status=500 \n"
            "Finish >> method=HEAD, uri=/nope, status=404 \n"
            "Finish >> method=POST, uri=/nan, status=200 \n"
            "Finish >> method=POST, uri=/600, status=600 \n");
}

// Calls FinishLine directly on a Context filled in by hand, so no server or terminal is needed;
// the second argument chooses between the coloured and the plain form.
TEST(FinishLine, ColoursTheStatusOnATerminal) {
  struct Case {
    int status;
    std::string_view shown;
  };
  // The escape codes are green (32) for the 2xx cases, cyan (36) for 301, yellow (33) for 4xx and
  // red (31) from 500 up. 499 and 500 pin the edge between yellow and red, and 800 shows that
  // codes beyond 599 stay red.
  const Case cases[] = {
      {200, "\x1b[32m200\x1b[0m"}, {204, "\x1b[32m204\x1b[0m"}, {301, "\x1b[36m301\x1b[0m"},
      {404, "\x1b[33m404\x1b[0m"}, {499, "\x1b[33m499\x1b[0m"}, {500, "\x1b[31m500\x1b[0m"},
      {800, "\x1b[31m800\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Context ctx;
    ctx.request.method = "POST";
    ctx.request.target = "/item-url-scrap?pretty";
    ctx.response.status = c.status;
    // Both forms are built from the same context and may differ only in the escape sequences
    // around the status.
    EXPECT_EQ(FinishLine(ctx, true), "Finish >> method=POST, uri=/item-url-scrap?pretty, status=" +
                                         std::string(c.shown) + " \n");
    EXPECT_EQ(FinishLine(ctx, false), "Finish >> method=POST, uri=/item-url-scrap?pretty, status=" +
                                          std::to_string(c.status) + " \n");
  }
}

TEST(Answers, HandlerFaultClosesOnlyThatConnection) {
  RunningServer rs(InstallSample);
  RawClient client(rs.port());
  // The client's own address is the one the server sees as its peer, so it is needed to predict
  // the fault line below.
  std::string local = client.LocalAddress();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(client.Send(request("POST", "/throw")));
  std::string got = client.ReadAll();
  std::string out = ::testing::internal::GetCapturedStdout();
  // A throwing handler gives no answer at all, not even a 500: the connection ends without a byte.
  // A handler that reports an error, as "/fail" does, gets a proper 500 instead.
  EXPECT_EQ(got, "");
  EXPECT_EQ(out, "velmor: fault serving " + local + ": kaput\n");
  // A second connection to the same server must still be answered in full, which shows that the
  // fault stayed with the first.
  EXPECT_EQ(WithoutDate(Exchange(rs.port(), request("POST", "/text"))),
            routed("HTTP/1.1 200 OK", kText, "plain & <text>"));
}

}  // namespace
}  // namespace routers::server::testing
