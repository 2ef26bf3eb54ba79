// The run's own memory stays the same however many records, result lines and changes
// there are: measured over the in-memory host, which is told to keep nothing of what
// the run writes, by the heap in use at every call the run makes to it.
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "memory_host.h"
#include "run/run.h"
#include "userfile/users.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vordale::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasurable = false;
#else
constexpr bool kMeasurable = true;
#endif
#elif defined(__GLIBC__)
constexpr bool kMeasurable = true;
#else
constexpr bool kMeasurable = false;
#endif

size_t heap_in_use() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped ones
#else
  return 0;
#endif
}

// `count` users of level 20: every second one without transfers (degraded in
// checking mode), the others within ratio 5.
std::string users_of_level_20(int64_t count) {
  std::string bytes;
  bytes.reserve(size_t(count) * kRecordSize);
  for (int64_t i = 0; i < count; ++i) {
    std::string record(kRecordSize, '\0');
    const std::string name = "USER " + std::to_string(i + 1);
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    record[kLevelOffset] = 20;
    if (i % 2 == 1) {
      record[kUploadsOffset] = 1;
      record[kDownloadsOffset] = 3;
    }
    bytes += record;
  }
  return bytes;
}

// The most heap the run held above what it started with, and its status.
struct Measured {
  ExitStatus status = ExitStatus::kUsage;
  size_t most = 0;
  int lines = 0;
};

Measured measure(int64_t records, const std::vector<std::string>& args) {
  MemoryHost host;
  host.put("VORDALE.CFG", "\nN\nY\nN\nD\n1\nA footer\n");
  host.put("SFUSERS.DAT", users_of_level_20(records));
  host.put("VORDALE.BBS", "yesterday\r\n");
  host.set_keep_nothing_written(true);
  Measured m;
  const size_t before = heap_in_use();
  const auto sample = [&m, before](const LoggedCall&) {
    const size_t now = heap_in_use();
    m.most = std::max(m.most, now > before ? now - before : 0);
    return false;  // only looks: no fault
  };
  for (const Call call : {Call::kUserRead, Call::kUserWrite, Call::kNewWrite,
                          Call::kStdoutWrite, Call::kPutInPlace}) {
    host.when(call, sample, Fault::fail("unused"));
  }
  Host h = host.host();
  m.status = run(args, h);
  m.lines = host.count(Call::kStdoutWrite);
  return m;
}

TEST(WorkingSet, TheRunHoldsTheSameMemoryForTenTimesTheRecords) {
  if (!kMeasurable) {
    GTEST_SKIP() << "the heap in use is measured through glibc, without sanitizers";
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"20", "30", "15", "5"},
        std::vector<std::string>{"20", "20", "20", "5"}}) {
    SCOPED_TRACE(args[1] == "20" ? "listing" : "checking");
    const Measured small = measure(10'000, args);
    const Measured large = measure(100'000, args);
    ASSERT_EQ(ExitStatus::kCompleted, small.status);
    ASSERT_EQ(ExitStatus::kCompleted, large.status);
    ASSERT_GT(large.lines, 100'000) << "every user has a result line";
    // A block of the user file, the bulletin's buffer, the journal's and a line:
    // some 2 MiB whatever the board. Ten times the records may cost a little more
    // only where the host's own pieces grow (its counters), never per line.
    EXPECT_LT(large.most, size_t{3} << 20);
    EXPECT_LT(large.most, small.most + (size_t{64} << 10))
        << "10,000 records: " << small.most << " bytes, 100,000: " << large.most;
  }
}

}  // namespace
}  // namespace vordale::testing
