/*
 * Checks how connection strings are split into their parts, which defaults fill the gaps and how
 * malformed ones are refused, all without a server. The ParseDsn tables render an accepted string
 * to one line of text, through describe for the address and describeOptions for the rest, so a row
 * compares those fields together and a mismatch shows them side by side. Refusals are compared by
 * their exact text and searched for the password. DatabaseName is tested apart because it gives
 * the raw name and reports no errors.
 */
#include "velmor-rest/dsn.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor_rest {
namespace {

// Every field on one line, so that a table row compares the whole parse at once.
std::string describe(const Dsn& d) {
  std::string out = "user=" + d.user + " pass=" + d.password;
  // Just the address kind in use is printed, so the rows for a socket say nothing about host and
  // port.
  if (d.unixSocket) {
    out += " unix=" + d.socketPath;
  } else {
    out += " tcp=" + d.host + " port=" + std::to_string(d.port);
  }
  out += " db=" + d.database;
  return out;
}

// Puts the parsed options on one line in a fixed order. Every charset is followed by a comma, so
// "utf8mb4,utf8" prints as "utf8mb4,utf8," and an empty list prints nothing. Timeouts are
// milliseconds in the order connect/read/write.
std::string describeOptions(const Dsn& d) {
  std::string out = "charsets=";
  for (const auto& c : d.charsets) out += c + ",";
  out += " collation=" + d.collation;
  out += " timeouts=" + std::to_string(d.connectTimeout.count()) + "/" +
         std::to_string(d.readTimeout.count()) + "/" + std::to_string(d.writeTimeout.count());
  // Printed as the enum's number: the rows below expect 0 for false, 1 for true, 2 for skip-verify
  // and 3 for preferred. Reordering the enumerators breaks them.
  out += " tls=" + std::to_string(static_cast<int>(d.tls));
  out += " foundRows=" + std::to_string(d.clientFoundRows);
  out += " packet=" + std::to_string(d.maxAllowedPacket);
  out += " vars=";
  for (const auto& v : d.sessionVars) out += "[" + v.name + "=" + v.value + "]";
  return out;
}

TEST(ParseDsn, AddressForms) {
  struct Case {
    const char* dsn;
    const char* want;
  };
  const Case cases[] = {
      {"velmor:Velm0r-Test-Pw@tcp(127.0.0.1:3306)/velmor_test",
       "user=velmor pass=Velm0r-Test-Pw tcp=127.0.0.1 port=3306 db=velmor_test"},
      // The first ":" splits user and password; the last "@" ends the password.
      {"u:pa:ss@tcp(db.example:3310)/shop", "user=u pass=pa:ss tcp=db.example port=3310 db=shop"},
      {"u:p@ss@tcp(h:1)/db", "user=u pass=p@ss tcp=h port=1 db=db"},
      {"u:p@tcp(x@tcp(h:2)/db", "user=u pass=p@tcp(x tcp=h port=2 db=db"},
      {"u:a/b?c@tcp(h:3)/db", "user=u pass=a/b?c tcp=h port=3 db=db"},
      {"u@tcp(h)/db", "user=u pass= tcp=h port=3306 db=db"},
      {"u:@tcp(h)/db", "user=u pass= tcp=h port=3306 db=db"},
      {"u:p@tcp([::1]:3307)/db", "user=u pass=p tcp=::1 port=3307 db=db"},
      {"u:p@tcp([fe80::1])/db", "user=u pass=p tcp=fe80::1 port=3306 db=db"},
      {"u:p@tcp(::1)/db", "user=u pass=p tcp=::1 port=3306 db=db"},
      {"u:p@tcp(:3308)/db", "user=u pass=p tcp=127.0.0.1 port=3308 db=db"},
      {"u:p@tcp()/db", "user=u pass=p tcp=127.0.0.1 port=3306 db=db"},
      {"u:p@tcp/db", "user=u pass=p tcp=127.0.0.1 port=3306 db=db"},
      {"u:p@/db", "user=u pass=p tcp=127.0.0.1 port=3306 db=db"},
      {"u:p@unix(/run/mysqld/mysqld.sock)/db", "user=u pass=p unix=/run/mysqld/mysqld.sock db=db"},
      {"u:p@unix/db", "user=u pass=p unix=/tmp/mysql.sock db=db"},
      {"/db", "user= pass= tcp=127.0.0.1 port=3306 db=db"},
      {"", "user= pass= tcp=127.0.0.1 port=3306 db="},
      {"u:p@tcp(h:1)/", "user=u pass=p tcp=h port=1 db="},
      {"u:p@tcp(h:1)/my%20db+x?flag", "user=u pass=p tcp=h port=1 db=my db+x"},
      {"u:p@tcp(h:65535)/db?", "user=u pass=p tcp=h port=65535 db=db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = ParseDsn(c.dsn);
    ASSERT_TRUE(dsn) << dsn.error().text;
    EXPECT_EQ(describe(*dsn), c.want);
  }
}

TEST(ParseDsn, Options) {
  struct Case {
    const char* options;
    const char* want;
  };
  // Durations add up their units: "1m30s" is 60000 + 30000 = 90000 ms. Rounding up matters for
  // "1ns" and "250us", which would otherwise come out as 0. The values of tls and of the flags are
  // read without regard to case in the forms tested. Names such as parseTime and loc are
  // recognised but leave no trace in the output; if they were not, they would show up under vars.
  // In option values "+" means a space, so "a+b" becomes "a b", unlike in the database name.
  const Case cases[] = {
      {"", "charsets= collation= timeouts=10000/30000/30000 tls=0 foundRows=0 packet=0 vars="},
      {"?charset=utf8mb4,utf8&collation=utf8mb4_unicode_ci",
       "charsets=utf8mb4,utf8, collation=utf8mb4_unicode_ci timeouts=10000/30000/30000 tls=0 "
       "foundRows=0 packet=0 vars="},
      {"?timeout=5s&readTimeout=1m30s&writeTimeout=500ms",
       "charsets= collation= timeouts=5000/90000/500 tls=0 foundRows=0 packet=0 vars="},
      // Zero keeps the limit; fractions and tiny values round up to a whole millisecond.
      {"?timeout=0&readTimeout=1.5s&writeTimeout=1ns",
       "charsets= collation= timeouts=10000/1500/1 tls=0 foundRows=0 packet=0 vars="},
      {"?readTimeout=2h&writeTimeout=250us",
       "charsets= collation= timeouts=10000/7200000/1 tls=0 foundRows=0 packet=0 vars="},
      {"?tls=true",
       "charsets= collation= timeouts=10000/30000/30000 tls=1 foundRows=0 packet=0 vars="},
      {"?tls=1",
       "charsets= collation= timeouts=10000/30000/30000 tls=1 foundRows=0 packet=0 vars="},
      {"?tls=False",
       "charsets= collation= timeouts=10000/30000/30000 tls=0 foundRows=0 packet=0 vars="},
      {"?tls=SKIP-VERIFY",
       "charsets= collation= timeouts=10000/30000/30000 tls=2 foundRows=0 packet=0 vars="},
      {"?tls=preferred",
       "charsets= collation= timeouts=10000/30000/30000 tls=3 foundRows=0 packet=0 vars="},
      {"?parseTime=true&loc=Asia%2FSeoul&allowNativePasswords=true&interpolateParams=0",
       "charsets= collation= timeouts=10000/30000/30000 tls=0 foundRows=0 packet=0 vars="},
      {"?clientFoundRows=True&maxAllowedPacket=4194304",
       "charsets= collation= timeouts=10000/30000/30000 tls=0 foundRows=1 packet=4194304 vars="},
      // Unknown names become session variables, values decoded and kept for binding.
      {"?sql_mode=%27ANSI_QUOTES%27&time_zone=%2B00%3A00&autocommit=1&note=a+b",
       "charsets= collation= timeouts=10000/30000/30000 tls=0 foundRows=0 packet=0 "
       "vars=[sql_mode='ANSI_QUOTES'][time_zone=+00:00][autocommit=1][note=a b]"},
      // A pair without "=" is skipped.
      {"?flag&charset=latin1&",
       "charsets=latin1, collation= timeouts=10000/30000/30000 tls=0 foundRows=0 packet=0 vars="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The part before the options is the same valid string for each row, so a refusal here can
    // come from the options alone.
    auto dsn = ParseDsn(std::string("u:p@tcp(h:1)/db") + c.options);
    ASSERT_TRUE(dsn) << dsn.error().text;
    EXPECT_EQ(describeOptions(*dsn), c.want);
  }
}

TEST(ParseDsn, RefusalsNeverShowThePassword) {
  struct Case {
    const char* dsn;
    const char* want;
  };
  // A port must be a whole number from 1 to 65535, and a colon with nothing after it is refused
  // rather than given the default. A duration needs a unit: "5" is refused here, although a bare
  // "0" is accepted in the table above. Parameter errors name the parameter but not its value. A
  // name must be a plain identifier, which rules out an empty one, one with a space and one that
  // starts with a digit. Values of charset and collation are refused when they hold characters
  // such as ";" or a quote.
  const Case cases[] = {
      {"u:S3cr3t-pw@tcp(h:1)", "invalid DSN: missing the slash separating the database name"},
      {"u:S3cr3t-pw@tcp(h:1", "invalid DSN: missing the slash separating the database name"},
      {"u:S3cr3t-pw@tcp(h:1/db", "invalid DSN: unbalanced parentheses in the network address"},
      {"u:S3cr3t-pw@tcp(h:1))/db", "invalid DSN: unbalanced parentheses in the network address"},
      {"u:S3cr3t-pw@tcph:1)/db", "invalid DSN: unbalanced parentheses in the network address"},
      {"u:S3cr3t-pw@tcp((h:1)/db", "invalid DSN: unbalanced parentheses in the network address"},
      {"u:S3cr3t-pw@tcp(h:99999)/db", "invalid DSN: invalid port in the network address"},
      {"u:S3cr3t-pw@tcp(h:0)/db", "invalid DSN: invalid port in the network address"},
      {"u:S3cr3t-pw@tcp(h:)/db", "invalid DSN: invalid port in the network address"},
      {"u:S3cr3t-pw@tcp(h:33o6)/db", "invalid DSN: invalid port in the network address"},
      {"u:S3cr3t-pw@tcp(h:-1)/db", "invalid DSN: invalid port in the network address"},
      {"u:S3cr3t-pw@tcp([::1]:)/db", "invalid DSN: invalid port in the network address"},
      {"u:S3cr3t-pw@tcp([::1)/db", "invalid DSN: invalid host in the network address"},
      {"u:S3cr3t-pw@tcp([::1]x)/db", "invalid DSN: invalid host in the network address"},
      {"u:S3cr3t-pw@udp(h:1)/db", "invalid DSN: unknown network type"},
      {"u:S3cr3t-pw@h:1/db", "invalid DSN: unknown network type"},
      // A "/" in the password with no database slash after it: the address part is a piece of
      // the password, and none of it is echoed.
      {"u:S3cr/3t-pw@tcp(h:1)", "invalid DSN: unknown network type"},
      {"u:S3cr3t-pw@tcp(h:1)/d%zzb", "invalid DSN: invalid percent-encoding in the database name"},
      {"u:S3cr3t-pw@tcp(h:1)/db%4", "invalid DSN: invalid percent-encoding in the database name"},
      {"u:S3cr3t-pw@tcp(h:1)/db?timeout=5", "invalid DSN: invalid value for parameter \"timeout\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?readTimeout=-1s",
       "invalid DSN: invalid value for parameter \"readTimeout\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?writeTimeout=1x",
       "invalid DSN: invalid value for parameter \"writeTimeout\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?timeout=1.2.3s",
       "invalid DSN: invalid value for parameter \"timeout\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?tls=maybe", "invalid DSN: invalid value for parameter \"tls\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?parseTime=yes",
       "invalid DSN: invalid value for parameter \"parseTime\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?charset=utf8%3BDROP",
       "invalid DSN: invalid value for parameter \"charset\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?charset=utf8,",
       "invalid DSN: invalid value for parameter \"charset\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?collation=a%27b",
       "invalid DSN: invalid value for parameter \"collation\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?maxAllowedPacket=-1",
       "invalid DSN: invalid value for parameter \"maxAllowedPacket\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?loc=%zz", "invalid DSN: invalid value for parameter \"loc\""},
      {"u:S3cr3t-pw@tcp(h:1)/db?x%20y=1",
       "invalid DSN: a parameter name is not a plain identifier"},
      {"u:S3cr3t-pw@tcp(h:1)/db?=1", "invalid DSN: a parameter name is not a plain identifier"},
      {"u:S3cr3t-pw@tcp(h:1)/db?1st=1", "invalid DSN: a parameter name is not a plain identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = ParseDsn(c.dsn);
    ASSERT_FALSE(dsn);
    EXPECT_EQ(dsn.error().text, c.want);
    // The search is for the first four characters and not the whole password, because one row has
    // a "/" inside it right after "S3cr". There an echo of the piece before the slash would not
    // contain the full password.
    EXPECT_EQ(dsn.error().text.find("S3cr"), std::string::npos);
  }
}

TEST(DatabaseName, TextAfterTheAddressUpToTheOptions) {
  struct Case {
    const char* dsn;
    const char* want;
  };
  // The name comes back as written: "db%20x" keeps its escape, where ParseDsn would decode it. A
  // slash in the password does not count as the start of the name, options are cut off at "?", and
  // a string with no slash gives an empty name instead of an error.
  const Case cases[] = {
      {"velmor:pw@tcp(127.0.0.1:3306)/velmor_test?charset=utf8mb4", "velmor_test"},
      {"velmor:pw@tcp(127.0.0.1:3306)/velmor_test", "velmor_test"},
      {"u:a/b@tcp(h:1)/db%20x?x=1&y=2", "db%20x"},
      {"u:p@tcp(h:1)/", ""},
      {"u:p@tcp(h:1)/?x=1", ""},
      {"no slash at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    EXPECT_EQ(DatabaseName(c.dsn), c.want);
  }
}

}  // namespace
}  // namespace velmor_rest
