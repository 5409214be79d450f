// The address scan against the regex search it replaces: both must find the same runs.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/scraper/common/emails.hpp"

namespace controllers::scraper::common {
namespace {

// The greedy, leftmost-first, non-overlapping search, run over the whole text.
std::vector<std::string_view> regexRuns(std::string_view body) {
  // Latin-1 makes RE2 read the body byte by byte, so bytes above 0x7f are ordinary characters
  // outside all the classes and end a run. The domain class has no capitals, and the run must end
  // in a dot followed by at least one lower-case letter.
  static const RE2 re(R"re([a-zA-Z0-9.!#$%&*+\-/=?^_`{|}~]+@[a-z0-9.\-]+\.[a-z]+)re", [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
  }());
  std::vector<std::string_view> runs;
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece match;
  // Asking for one submatch returns the whole match, which points into the same buffer as the
  // body.
  while (re.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) {
    runs.emplace_back(match.data(), match.size());
    input.remove_prefix(static_cast<std::size_t>(match.data() + match.size() - input.data()));
  }
  return runs;
}

// Same runs at the same places: positions matter, not only texts.
void expectSameRuns(std::string_view body) {
  std::vector<std::string_view> scan = EmailRuns(body);
  std::vector<std::string_view> regex = regexRuns(body);
  // A fatal failure leaves this helper before the loop indexes the shorter list, but the calling
  // test goes on.
  ASSERT_EQ(scan.size(), regex.size());
  for (std::size_t i = 0; i < scan.size(); ++i) {
    SCOPED_TRACE(i);
    // The subtraction needs both lists to hold views into body, not copies. Comparing offsets
    // tells apart equal texts found at different places.
    EXPECT_EQ(scan[i].data() - body.data(), regex[i].data() - body.data());
    EXPECT_EQ(scan[i], regex[i]);
  }
}

TEST(EmailRuns, SameAsRegexOnEdgeCases) {
  const std::string_view cases[] = {
      "",
      "@",
      "a@",
      "@b.c",
      "a@.c",
      "a@b.",
      "a@b.c",
      "a@b..c",
      "a@-.c",
      "a@b.c.d1 z",
      "a@b.c1.2",
      "a@b.C",
      "a@b.cA",
      "a@@b.c",
      "a@b.c@d.e",
      "a@b.c@d.ef@g.h",
      "a@b@c.d",
      "..@..a",
      "x.@.y.z",
      "a@b.c.d.e-f",
      "Z/a1@a1.a1.a",
      "/@a.b",
      "\xff"
      "a@b.c\xe9"
      "d.e",
      "a\x80@b.c",
  };
  for (std::string_view body : cases) {
    SCOPED_TRACE(body);
    expectSameRuns(body);
  }
}

TEST(EmailRuns, SameAsRegexOnRandomText) {
  // Few characters make "@" and "." frequent enough to form addresses. "Z", "_" and "/" may stand
  // only before the at sign, while "1" and "-" may also stand in the domain but not in its last
  // label.
  static constexpr std::string_view kAlphabet = "a1.@-_Z/";
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string body;
  for (int n = 0; n < 300000; ++n) {
    body.clear();
    for (std::size_t i = length(rng); i > 0; --i) body.push_back(kAlphabet[pick(rng)]);
    SCOPED_TRACE(body);
    expectSameRuns(body);
    // Stops at the first differing text instead of reporting up to 300000 of them.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

TEST(EmailRuns, SameAsRegexOnCorpusPages) {
  const std::filesystem::path dir = VELMOR_CORPUS_PAGES_DIR;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) GTEST_SKIP() << "no corpus at " << dir;
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".jsonl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string body(std::istreambuf_iterator<char>(in), {});
    SCOPED_TRACE(entry.path().filename().string());
    expectSameRuns(body);
    ++pages;
  }
  // An empty directory counts as skipped, since a pass would claim a comparison that never ran.
  if (pages == 0) GTEST_SKIP() << "no pages in " << dir;
}

}  // namespace
}  // namespace controllers::scraper::common
