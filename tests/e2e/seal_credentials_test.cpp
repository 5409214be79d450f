// The seal-credentials tool: its key pairs, the body it prints (opened here with libsodium), its
// usage errors, and a body of its making accepted by the running service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>

#include "e2e/token_fixture.hpp"

// Starts the sealing tool as a child process with its streams redirected to files, then checks
// what it printed. Key pairs are verified by computing the public half again, and sealed bodies by
// opening them with keys made in the test, because the tool prints the credentials in sealed form
// only. The usage tests compare messages and exit statuses, and the last test hands a printed body
// to the service and uses the token it gets back. The tests are compiled only where
// SEAL_CREDENTIALS_BINARY is defined.
extern char** environ;

namespace e2e {
namespace {

#ifdef SEAL_CREDENTIALS_BINARY

// The status stays -1 when the tool could not be started or was ended by a signal, which no exit
// status can equal.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool in a directory of its own with input on its standard input.
ToolRun runTool(const std::vector<std::string>& args, std::string_view input = "",
                const TempDir* in = nullptr) {
  // Used only when the caller passes no directory; it lasts until this function returns, after the
  // output has been read.
  TempDir own;
  const std::string& dir = in != nullptr ? in->path() : own.path();
  // Written even for empty input, so the tool meets end of file at once instead of reading the
  // test's own standard input.
  WriteFile(dir + "/stdin", input);
  std::vector<std::string> argvText{SEAL_CREDENTIALS_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of argvText, so that vector must not change any more.
  // The null pointer after them ends the list, as posix_spawn requires.
  for (std::string& s : argvText) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out the actions in the order they were added: the three files are opened
  // first, then the directory is changed.
  posix_spawn_file_actions_addopen(&actions, 0, (dir + "/stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Lets a relative argument such as "pw.txt" name a file in the directory the caller prepared.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  ToolRun run;
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path and does not search PATH. The child gets this process's
  // environment.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after waitpid, when the child can write no more.
  run.out = test_support::ReadFileText(dir + "/stdout");
  run.err = test_support::ReadFileText(dir + "/stderr");
  return run;
}

struct Body {
  std::string clientId, before, app;
};

// The expression must match the whole output, final line feed included, so extra text or another
// key order gives nullopt. AppBase64 may be empty, which is how a body without an identity looks.
std::optional<Body> parseBody(const std::string& out) {
  static const std::regex kBody(R"re(\{"ClientId":"([^"]*)","BeforeBase64":"([A-Za-z0-9+/=]*)",)re"
                                R"re("AppBase64":"([A-Za-z0-9+/=]*)"\}\n)re");
  std::smatch m;
  if (!std::regex_match(out, m, kBody)) return std::nullopt;
  return Body{m[1].str(), m[2].str(), m[3].str()};
}

TEST(SealCredentials, KeygenPrintsAKeyPairWhoseHalvesBelongTogether) {
  static const std::regex kPair(
      R"re(\{"KeyPair":"([A-Za-z0-9+/=]+)","PublicKey":"([A-Za-z0-9+/=]+)"\}\n)re");
  std::vector<std::string> pairs;
  // Two runs, so that the pairs can be compared with each other at the end.
  for (int i = 0; i < 2; ++i) {
    ToolRun run = runTool({"--keygen"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out, m, kPair)) << run.out;
    auto pair = FromBase64(m[1].str());
    auto pk = FromBase64(m[2].str());
    ASSERT_TRUE(pair && pk);
    ASSERT_EQ(pair->size(), 64u);
    ASSERT_EQ(pk->size(), 32u);
    // A pair is 64 bytes: the secret key in the first 32 and the public key in the last 32.
    EXPECT_EQ(pair->substr(32), *pk);
    unsigned char derived[crypto_scalarmult_BYTES];
    // Computes the public key from the secret half. crypto_scalarmult_base reads just the first 32
    // bytes at the pointer, so the whole pair can be passed.
    ASSERT_EQ(crypto_scalarmult_base(derived, reinterpret_cast<const unsigned char*>(pair->data())),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(derived), sizeof derived), *pk);
    pairs.push_back(*pair);
  }
  EXPECT_NE(pairs[0], pairs[1]);
}

TEST(SealCredentials, BodyOpensToTheCredentialsAndTheIdentity) {
  const BoxKeys keys = NewBoxKeys();
  // Appended to the arguments of each case, which therefore list only the key, the password and
  // the identity options.
  const std::vector<std::string> db = {"--host", "db.example", "--port",     "3307",
                                       "--user", "app",        "--database", "shop"};
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string_view input;     // standard input
    std::string_view fileText;  // written as pw.txt
    // The password expected after opening. From standard input or a file only the first line
    // counts, without its line ending: "stdin-pw\r\nnext line" gives "stdin-pw".
    std::string password;
    std::string clientId;
    // Client id and sub id joined by a colon, as in "c1:-4", or the client id alone. nullopt
    // stands for an empty AppBase64, which happens without a client id or with --no-identity.
    std::optional<std::string> identity;
  };
  const std::string pk = keys.PublicKeyBase64();
  // clang-format off
  const Case cases[] = {
      {"password argument, public key", {"--key", pk, "--password", "p w\"x"}, "", "", "p w\"x",
       "", std::nullopt},
      {"key pair, client and sub id", {"--key", keys.KeyPairBase64(), "--password", "pw-1!",
       "--client-id", "c1", "--sub-id", "-4"}, "", "", "pw-1!", "c1", "c1:-4"},
      {"identity without sub id", {"--key=" + pk, "--password=pw-1!", "--client-id=c1"}, "", "",
       "pw-1!", "c1", "c1"},
      {"client id without identity", {"--key", pk, "--password", "pw-1!", "--client-id", "c1",
       "--no-identity"}, "", "", "pw-1!", "c1", std::nullopt},
      {"password from standard input", {"--key", pk, "--password-stdin"},
       "stdin-pw\r\nnext line", "", "stdin-pw", "", std::nullopt},
      {"password from a file", {"--key", pk, "--password-file", "pw.txt"}, "",
       "file-pw\nsecond line\n", "file-pw", "", std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Written for each case, empty where it is not used. The tool finds it by its bare name
    // because it runs in this directory.
    WriteFile(dir.path() + "/pw.txt", c.fileText);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), db.begin(), db.end());
    ToolRun run = runTool(args, c.input, &dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The password must not show up in clear anywhere in the printed body.
    EXPECT_EQ(run.out.find(c.password), std::string::npos);
    auto body = parseBody(run.out);
    ASSERT_TRUE(body) << run.out;
    EXPECT_EQ(body->clientId, c.clientId);
    // Compares the opened text, with the port as a number, rather than the Base64.
    EXPECT_EQ(OpenBase64(body->before, keys),
              CredentialsJson("db.example", 3307, "app", "shop", c.password));
    if (c.identity) {
      EXPECT_EQ(OpenBase64(body->app, keys), *c.identity);
    } else {
      EXPECT_EQ(body->app, "");
    }
  }
}

TEST(SealCredentials, UsageErrors) {
  const std::string pk = NewBoxKeys().PublicKeyBase64();
  const std::vector<std::string> db = {"--host", "h", "--port",     "1",
                                       "--user", "u", "--database", "d"};
  // Completes a case with the four database options, so that it fails for the reason in its name
  // and not for a missing host or user. The vector is taken by value, so the caller's list is
  // untouched.
  auto with = [&](std::vector<std::string> extra, bool withDb = true) {
    if (withDb) extra.insert(extra.end(), db.begin(), db.end());
    return extra;
  };
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the first line of standard error
  };
  // Status 2 marks a wrong command line and 1 a password file that cannot be read. The 31-byte key
  // is valid Base64 of the wrong length, while "@@@@" already fails at byte 0, so the two key
  // checks are told apart. The port case also lacks --user and --database, yet the port is what
  // gets reported.
  const Case cases[] = {
      {"short key", with({"--key", Base64(std::string(31, 'k')), "--password", "p"}), 2,
       "seal-credentials: the key must be Base64 of a 32-byte public key or a 64-byte key pair, "
       "got 31 bytes"},
      {"key not Base64", with({"--key", "@@@@", "--password", "p"}), 2,
       "seal-credentials: the key is not Base64: illegal base64 data at input byte 0"},
      {"no key", with({"--password", "p"}), 2, "seal-credentials: --key is required"},
      {"no host",
       {"--key", pk, "--password", "p", "--port", "1", "--user", "u", "--database", "d"},
       2,
       "seal-credentials: --host is required"},
      {"port out of range",
       {"--key", pk, "--password", "p", "--host", "h", "--port", "70000"},
       2,
       "seal-credentials: --port must be a whole number from 0 to 65535, got \"70000\""},
      {"no password", with({"--key", pk}), 2,
       "seal-credentials: one of --password, --password-file and --password-stdin is required"},
      {"two passwords", with({"--key", pk, "--password", "p", "--password-stdin"}), 2,
       "seal-credentials: give only one of --password, --password-file and --password-stdin"},
      {"sub id without client id", with({"--key", pk, "--password", "p", "--sub-id", "3"}), 2,
       "seal-credentials: --sub-id needs --client-id"},
      {"sub id not a number", with({"--key", pk, "--password", "p", "--sub-id", "3x"}), 2,
       "seal-credentials: --sub-id must be a signed whole number, got \"3x\""},
      {"client id with a colon", with({"--key", pk, "--password", "p", "--client-id", "a:b"}), 2,
       "seal-credentials: --client-id must not hold ':' or '\"'"},
      {"unknown option", with({"--key", pk, "--bogus", "1"}), 2,
       "seal-credentials: unknown option --bogus"},
      {"value for a switch", {"--keygen=1"}, 2, "seal-credentials: --keygen takes no value"},
      {"keygen with more",
       {"--keygen", "--host", "h"},
       2,
       "seal-credentials: --keygen takes no other option"},
      {"option without its value",
       {"--key", pk, "--host"},
       2,
       "seal-credentials: --host needs a value"},
      {"password file missing", with({"--key", pk, "--password-file", "nope.txt"}), 1,
       "seal-credentials: cannot read the password file nope.txt: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    // Standard error is compared in full: the message, and for status 2 one more line pointing to
    // --help.
    std::string expected = c.err + "\n";
    if (c.status == 2) expected += "Try 'seal-credentials --help'.\n";
    EXPECT_EQ(run.err, expected);
  }
  // Without arguments the usage goes to standard error with status 2; when asked for with --help
  // it goes to standard output with status 0.
  ToolRun bare = runTool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_TRUE(bare.err.starts_with("Usage:\n")) << bare.err;
  ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage:\n")) << help.out;
}

TEST_F(TokenMode, BodyFromTheSealingToolGetsAToken) {
  // The password goes in through standard input with a line feed behind it, which must not become
  // part of the password, or the credentials would not match the database's.
  ToolRun run =
      runTool({"--key", keys_.PublicKeyBase64(), "--host", "127.0.0.1", "--port",
               std::to_string(db_->port), "--user", db_->user, "--database", "velmor_test",
               "--password-stdin", "--client-id", "client", "--sub-id", "17"},
              db_->password + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  Remember(run.out);
  Remember(run.err);
  // The tool's output is posted exactly as printed, with its final line feed.
  auto issued = IssueRaw(run.out);
  const std::string token = TokenOf(issued);
  ASSERT_FALSE(token.empty());
  RawAnswer shown = Gated("/gate-token-test", token, "{}");
  EXPECT_EQ(shown.statusLine, "HTTP/1.1 200 OK");
  // The connection string shows four asterisks in place of the password.
  EXPECT_TRUE(shown.body.starts_with("{\"ConnString\":\"velmor:****@tcp" + Hint() + "\","))
      << shown.body;
  // The sub id was sealed as text after the client id and comes back as the number 17, so the
  // service opened the identity and split it.
  EXPECT_NE(shown.body.find(",\"SsoSubId\":17,"), std::string::npos) << shown.body;
}

#endif  // SEAL_CREDENTIALS_BINARY

}  // namespace
}  // namespace e2e
