/*
 * Checks the language read from a page's html tag. Each page goes through both overloads, raw text
 * and parsed Document, which must agree. An empty result means either a missing or an empty
 * attribute.
 */
#include "controllers/scraper/common/language.hpp"

#include <gtest/gtest.h>

namespace controllers::scraper::common {
namespace {

TEST(GetLanguage, RootLangAttributeUnchanged) {
  struct Case {
    std::string_view page;
    std::string_view lang;
  };
  // The value isn't trimmed or lower-cased: " de " keeps its blanks. Character references are
  // decoded, and the first of two lang attributes wins.
  const Case cases[] = {
      {"<!DOCTYPE html><html lang=\"ko-KR\"><head></head><body></body></html>", "ko-KR"},
      {"<html LANG=en-us>", "en-us"},
      {"<html lang=\" de \">", " de "},
      {"<html lang=\"\">", ""},
      {"<html lang=a lang=b>", "a"},
      // A later html tag adds only attributes the root lacks.
      {"<html lang=a><body><html lang=b>", "a"},
      {"<html><body><html lang=b>", "b"},
      {"<html xml:lang=fr>", ""},
      {"<html data-lang=fr>", ""},
      {"<html><body><div lang=fr>", ""},
      {"<body lang=fr>", ""},
      {"no markup at all", ""},
      {"", ""},
      {"<html lang=&quot;x&quot;>", "\"x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(GetLanguage(c.page), c.lang);
    Document doc(c.page);
    EXPECT_EQ(GetLanguage(doc), c.lang);
  }
}

}  // namespace
}  // namespace controllers::scraper::common
