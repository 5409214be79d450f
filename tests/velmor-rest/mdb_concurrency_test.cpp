// The process-wide stores that request threads share, used from many threads at once: the
// gate-token store, the key-service cache and the process log behind the store's misses. Run
// under ThreadSanitizer by scripts/tsan.sh; under the other builds they check that no reader ever
// sees half of a write.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "locals/app_apis.hpp"
#include "velmor-rest/mdb.hpp"

namespace velmor_rest {
namespace {

constexpr int kKeys = 16;
constexpr int kWriters = 4;
constexpr int kReaders = 8;
constexpr int kGenerations = 300;

std::string keyOf(int i) { return "tok-" + std::to_string(i); }

// A value that tells its key and generation and whose length depends on both, so that a value
// mixed from two writes cannot pass for either.
std::string valueOf(const std::string& key, int generation) {
  return key + "|" + std::to_string(generation) + "|" +
         std::string(static_cast<std::size_t>(generation % 97 + 1), 'x');
}

bool wellFormed(const std::string& key, const std::string& value) {
  std::size_t bar = value.find('|', key.size() + 1);
  if (value.compare(0, key.size() + 1, key + "|") != 0 || bar == std::string::npos) return false;
  int generation = std::atoi(value.c_str() + key.size() + 1);
  return value == valueOf(key, generation);
}

// Standard error sent to a file while the object lives, so that log records can be read back.
class StderrToFile {
 public:
  StderrToFile() {
    char name[] = "/tmp/velmor-stderr-XXXXXX";
    int fd = ::mkstemp(name);
    path_ = name;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    restore();
    std::remove(path_.c_str());
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  // Puts standard error back and gives what was written meanwhile.
  std::string Finish() {
    restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
};

class MdbConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(OpenMdb()); }
  void TearDown() override { CloseMdb(); }
};

TEST_F(MdbConcurrencyTest, ReadersSeeWholeValuesWhileWritersReplaceThem) {
  for (int i = 0; i < kKeys; ++i) ASSERT_FALSE(MdbUpdate(keyOf(i), valueOf(keyOf(i), 0)));

  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer owns the keys i with i % kWriters == w, so the last generation is known.
    threads.emplace_back([w, &failed] {
      for (int g = 1; g <= kGenerations; ++g) {
        for (int i = w; i < kKeys; i += kWriters) {
          if (MdbUpdate(keyOf(i), valueOf(keyOf(i), g))) ++failed;
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([r, &writing, &torn, &failed] {
      int i = r;
      do {
        std::string key = keyOf(i++ % kKeys);
        auto got = MdbView(key);
        if (!got) {
          ++failed;
        } else if (!wellFormed(key, *got)) {
          ++torn;
        }
      } while (writing.load());
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writing = false;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  for (int i = 0; i < kKeys; ++i) {
    auto got = MdbView(keyOf(i));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, valueOf(keyOf(i), kGenerations));
  }
}

TEST_F(MdbConcurrencyTest, MissesFromManyThreadsLogWholeRecords) {
  constexpr int kThreads = 8;
  constexpr int kMisses = 50;
  ASSERT_FALSE(MdbUpdate("present", "value"));
  std::vector<std::vector<std::string>> errors(kThreads);
  StderrToFile capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &errors] {
      for (int m = 0; m < kMisses; ++m) {
        auto got = MdbView("miss-" + std::to_string(t) + "-" + std::to_string(m));
        errors[static_cast<std::size_t>(t)].push_back(got ? "found" : got.error().text);
        auto present = MdbView("present");
        if (!present || *present != "value") errors[static_cast<std::size_t>(t)].push_back("lost");
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::string log = capture.Finish();

  for (int t = 0; t < kThreads; ++t) {
    const auto& got = errors[static_cast<std::size_t>(t)];
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kMisses));
    for (int m = 0; m < kMisses; ++m) {
      EXPECT_EQ(got[static_cast<std::size_t>(m)], "MDB.View Not Fount in Key: miss-" +
                                                      std::to_string(t) + "-" + std::to_string(m) +
                                                      " * not found");
    }
  }
  static const std::regex kRecord(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Cnd\]: ASDFQWERCAA @ MDB\.View Not Fount in Key: )"
      R"((miss-\d+-\d+) \* not found)");
  std::set<std::string> logged;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kRecord)) << "not a whole record: " << line;
    EXPECT_TRUE(logged.insert(m[1].str()).second) << "logged twice: " << line;
  }
  EXPECT_EQ(logged.size(), static_cast<std::size_t>(kThreads * kMisses));
}

}  // namespace
}  // namespace velmor_rest

namespace locals {
namespace {

// The token stands for its address: a reader that sees one without the other saw half a Set.
AppApi apiOf(int slot, int generation) {
  std::string tag = std::to_string(slot) + "." + std::to_string(generation);
  return AppApi{"http://127.0.0.1:9/key-" + tag, "token-" + tag};
}

bool consistent(int slot, const AppApi& api) {
  constexpr std::string_view kUrl = "http://127.0.0.1:9/key-";
  if (api.ApiUrl.empty() && api.GateToken.empty()) return true;
  if (!api.ApiUrl.starts_with(kUrl)) return false;
  std::string tag = api.ApiUrl.substr(kUrl.size());
  if (!tag.starts_with(std::to_string(slot) + ".")) return false;
  // ClearToken keeps the address.
  return api.GateToken.empty() || api.GateToken == "token-" + tag;
}

TEST(AppApisConcurrency, SlotsAreCopiedInAndOutWhole) {
  constexpr int kRounds = 2000;
  AppApis& apis = gAppApis;
  for (int slot = 0; slot < AppApis::kSlots; ++slot) apis.Set(slot, AppApi{});
  std::atomic<bool> running{true};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int slot = 0; slot < AppApis::kSlots; ++slot) {
    threads.emplace_back([slot, &apis] {
      for (int g = 1; g <= kRounds; ++g) {
        apis.Set(slot, apiOf(slot, g));
        if (g % 7 == 0) apis.ClearToken(slot);
      }
      apis.Set(slot, apiOf(slot, kRounds));
    });
  }
  // Slots outside 0-1 are ignored, whoever calls.
  threads.emplace_back([&apis, &running] {
    int g = 0;
    while (running.load()) {
      apis.Set(2, apiOf(2, ++g));
      apis.Set(-1, apiOf(-1, g));
      apis.ClearToken(5);
    }
  });
  for (int r = 0; r < 6; ++r) {
    threads.emplace_back([r, &apis, &running, &torn] {
      while (running.load()) {
        int slot = r % AppApis::kSlots;
        if (!consistent(slot, apis.Get(slot))) ++torn;
        AppApi outside = apis.Get(r % 2 == 0 ? 2 : -1);
        if (!outside.ApiUrl.empty() || !outside.GateToken.empty()) ++torn;
      }
    });
  }
  threads[0].join();
  threads[1].join();
  running = false;
  for (std::size_t t = 2; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(torn.load(), 0);
  for (int slot = 0; slot < AppApis::kSlots; ++slot) {
    AppApi last = apis.Get(slot);
    EXPECT_EQ(last.ApiUrl, apiOf(slot, kRounds).ApiUrl);
    EXPECT_EQ(last.GateToken, apiOf(slot, kRounds).GateToken);
  }
}

}  // namespace
}  // namespace locals
