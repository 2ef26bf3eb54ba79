// Standard output and error over a device held in memory: the DOS text stream, the
// blocks and the writes through, a full pipe, the wait for a pipe's reader counted
// against its budget, and where a reason line starts.
#include "platform/standard_streams.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Standard output and error as a host would give them, held in memory. The pipe's
// reader takes `reader_takes` bytes during each pause; every pause lasts `pause_lasts`.
class MemoryStreams final : public StreamDevice, public PipeDevice {
 public:
  Result<size_t> write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    if (fail) {
      return Status::failed("standard output", "Broken pipe");
    }
    const size_t took = std::min(bytes.size(), room);
    room -= took;
    out.append(bytes.substr(0, took));
    in_pipe += took;
    return took;
  }
  Status await_room() override {
    ++waits_for_room;
    room = room_after_wait;
    return Status::done();
  }
  Status write_through(std::string_view bytes) override {
    shown.append(bytes);
    return Status::done();
  }
  std::optional<size_t> unread() override {
    ++looks;
    return tells_unread ? std::optional<size_t>(in_pipe) : std::nullopt;
  }
  nanoseconds pause(milliseconds) override {
    paused += pause_lasts;
    in_pipe -= std::min(in_pipe, reader_takes);
    return pause_lasts;
  }
  void write_error(std::string_view line) override {
    err.append(line);
    everything.append(out);
    everything.append(line);
    out.clear();
  }

  std::string out;
  std::string shown;
  std::string err;
  std::string everything;  // what standard output held before each error line, then it
  std::vector<std::string> writes;
  size_t room = size_t{1} << 30;
  size_t room_after_wait = size_t{1} << 30;
  int waits_for_room = 0;
  bool fail = false;
  bool tells_unread = true;
  size_t in_pipe = 0;
  size_t reader_takes = 0;
  nanoseconds pause_lasts = milliseconds(2);
  nanoseconds paused{0};
  int looks = 0;
};

constexpr milliseconds kBudget(200);

TEST(StandardOutput, WritesDosTextInBlocksToAFileAndAtOnceToAScreen) {
  MemoryStreams file;
  {
    StandardOutput out(file, &file, StdoutMode::kFile, kBudget);
    out.write("a\nb");
    out.write("c\n");
    EXPECT_EQ("", file.out) << "a file is written a block at a time";
    EXPECT_TRUE(out.flush().ok());
    EXPECT_EQ("a\r\nbc\r\n", file.out);
    EXPECT_TRUE(out.at_line_start());
    out.write("d");
    EXPECT_FALSE(out.at_line_start());
  }
  EXPECT_EQ("a\r\nbc\r\nd", file.out) << "the rest goes when standard output does";
  MemoryStreams screen;
  StandardOutput shown(screen, &screen, StdoutMode::kScreen, kBudget);
  shown.write("a\nb");
  EXPECT_EQ("a\r\nb", screen.shown);
  EXPECT_EQ("", screen.out);
  // A host that gathers nothing gets a file's bytes at each write too.
  MemoryStreams through;
  StandardOutput written(through, nullptr, StdoutMode::kFile, kBudget);
  written.write("a\nb");
  EXPECT_EQ("a\r\nb", through.shown);
  EXPECT_TRUE(through.writes.empty());
}

// A line written as one line gives the bytes a write of it gives: short and long,
// among other writes, across the block's mark, and none after a failure.
TEST(StandardOutput, ALineWrittenAsOneLineIsWhatAWriteOfItIs) {
  for (const StdoutMode mode : {StdoutMode::kFile, StdoutMode::kScreen}) {
    MemoryStreams lines;
    MemoryStreams writes;
    {
      StandardOutput by_line(lines, &lines, mode, kBudget);
      StandardOutput by_write(writes, &writes, mode, kBudget);
      for (int i = 0; i < 20000; ++i) {
        const std::string line = std::string(static_cast<size_t>(i % 151), ' ') +
                                 "USER " + std::to_string(i) + "\n";
        if (i % 5 == 0) {
          by_line.write("open ");  // a line left open, then ended by the next
          by_write.write("open ");
        }
        by_line.write_line(line);
        by_write.write(line);
        EXPECT_TRUE(by_line.at_line_start());
      }
    }
    EXPECT_GT(lines.out.size() + lines.shown.size(), size_t{1} << 20);
    EXPECT_TRUE(writes.out == lines.out);
    EXPECT_TRUE(writes.shown == lines.shown);
    EXPECT_EQ(writes.writes.size(), lines.writes.size());
  }
  MemoryStreams broken;
  broken.fail = true;
  StandardOutput out(broken, &broken, StdoutMode::kPipe, kBudget);
  out.write("first\n");
  EXPECT_FALSE(out.flush().ok());
  out.write_line("dropped\n");
  EXPECT_FALSE(out.flush().ok());
  EXPECT_EQ(1u, broken.writes.size());
  EXPECT_EQ("", broken.out);
}

TEST(StandardOutput, DiscardedTakesEverythingAndIsNoFailure) {
  MemoryStreams none;
  none.fail = true;
  StandardOutput out(none, &none, StdoutMode::kDiscarded, kBudget);
  out.write("a log line\n");
  out.before_console();
  EXPECT_TRUE(out.flush().ok());
  EXPECT_TRUE(none.writes.empty());
  EXPECT_EQ(0, none.looks);
}

TEST(StandardOutput, AFullOutputIsOfferedLessThenWaitedForAndAFailureKept) {
  MemoryStreams pipe;
  pipe.room = 0;  // takes nothing that does not fit whole, and nothing fits
  pipe.room_after_wait = 3;
  StandardOutput out(pipe, &pipe, StdoutMode::kPipe, kBudget);
  out.write("abcd\n");
  EXPECT_TRUE(out.flush().ok());
  EXPECT_EQ("abcd\r\n", pipe.out);
  EXPECT_EQ(std::vector<std::string>(
                {"abcd\r\n", "abc", "a", "a", "bcd\r\n", "d\r\n", "d", "d", "\r\n"}),
            pipe.writes);
  EXPECT_EQ(2, pipe.waits_for_room);
  pipe.fail = true;
  out.write("lost\n");
  EXPECT_EQ("Broken pipe", out.flush().reason());
  pipe.fail = false;
  out.write("after\n");
  EXPECT_EQ("Broken pipe", out.flush().reason());
  EXPECT_EQ("abcd\r\n", pipe.out);
}

// Before a console call, standard output in a pipe is handed to the pipe and its
// reader given the time to take it, and one look more when lines were handed on,
// so `| tee` shows them before the drawing.
TEST(StdoutIntoAPipe, IsTakenByItsReaderBeforeEachConsoleCall) {
  MemoryStreams pipe;
  pipe.reader_takes = 300;
  StandardOutput out(pipe, &pipe, StdoutMode::kPipe, kBudget);
  std::vector<size_t> left_in_pipe;
  for (int i = 0; i < 10; ++i) {
    out.write(std::string(1000, 'x') + "\n");
    out.before_console();
    left_in_pipe.push_back(pipe.in_pipe);
  }
  EXPECT_EQ(std::vector<size_t>(10, 0), left_in_pipe) << "bytes left at a console call";
  EXPECT_EQ(10u * 1002u, pipe.out.size());
  // 1002 bytes take four looks, and the reader one more to show them.
  EXPECT_EQ(milliseconds(10 * 5 * 2), pipe.paused);
  out.before_console();
  EXPECT_EQ(milliseconds(100), pipe.paused) << "nothing new: the pipe is empty";
}

TEST(StdoutIntoAPipe, AReaderThatDoesNotReadIsWaitedForAtMost200MsInAll) {
  struct Case {
    const char* what;
    nanoseconds pause_lasts;
    nanoseconds paused;
  };
  const Case cases[] = {
      {"each look as long as asked", milliseconds(2), milliseconds(200)},
      // A loaded machine: each look lasts longer, and counts as long as it lasted.
      {"each look late", milliseconds(50), milliseconds(200)},
      {"each look far later", milliseconds(70), milliseconds(210)},
      // A clock that tells nothing: each look counts at least its own length.
      {"a clock that tells nothing", nanoseconds(0), nanoseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStreams pipe;
    pipe.pause_lasts = c.pause_lasts;
    int looks_at_the_end = 0;
    {
      StandardOutput out(pipe, &pipe, StdoutMode::kPipe, kBudget);
      for (int i = 0; i < 100; ++i) {
        out.write("line\n");
        out.before_console();
      }
      looks_at_the_end = pipe.looks;
      out.before_console();
      EXPECT_EQ(looks_at_the_end, pipe.looks)
          << "looked at again once the wait was spent";
    }
    EXPECT_EQ(c.paused, pipe.paused);
    EXPECT_LE(looks_at_the_end, 100);
    EXPECT_EQ(100u * 6u, pipe.out.size());
  }
}

TEST(StdoutIntoAPipe, IsNotWaitedForWhereTheHostCannotTellOrNoWaitIsGiven) {
  MemoryStreams untold;
  untold.tells_unread = false;
  StandardOutput out(untold, &untold, StdoutMode::kPipe, kBudget);
  out.write("line\n");
  out.before_console();
  EXPECT_EQ("line\r\n", untold.out);
  EXPECT_EQ(nanoseconds(0), untold.paused);
  MemoryStreams pipe;
  StandardOutput no_wait(pipe, &pipe, StdoutMode::kPipe, milliseconds(0));
  no_wait.write("line\n");
  no_wait.before_console();
  EXPECT_EQ("line\r\n", pipe.out);
  EXPECT_EQ(0, pipe.looks);
}

// Where a reason line starts, and what standard output holds before it.
TEST(StandardError, AReasonNeverRunsOnFromAnOpenStdoutLine) {
  struct Case {
    const char* what;
    StdoutMode mode;
    ErrorMeets meets;
    ErrorLineEnd end;
    const char* printed;
    const char* everything;  // standard output, then each reason line
  };
  const Case cases[] = {
      // One file (`>>log 2>&1`): standard output ends its own line first.
      {"one file, open line", StdoutMode::kFile, ErrorMeets::kOneFile, ErrorLineEnd::kLf,
       "ERROR OPENING FILE!!!", "ERROR OPENING FILE!!!\r\nvordale: why\nvordale: why\n"},
      {"one file, line ended", StdoutMode::kFile, ErrorMeets::kOneFile, ErrorLineEnd::kLf,
       "correct!!\n", "correct!!\r\nvordale: why\nvordale: why\n"},
      // A screen that a pipe's reader shows standard output on (`| tee log`).
      {"a pipe, its reader on the screen", StdoutMode::kPipe, ErrorMeets::kOnScreen,
       ErrorLineEnd::kLf, "ERROR OPENING FILE!!!",
       "ERROR OPENING FILE!!!\r\nvordale: why\n\r\nvordale: why\n"},
      {"a file, apart from the screen", StdoutMode::kFile, ErrorMeets::kOnScreen,
       ErrorLineEnd::kLf, "ERROR OPENING FILE!!!",
       "ERROR OPENING FILE!!!vordale: why\nvordale: why\n"},
      {"apart", StdoutMode::kPipe, ErrorMeets::kApart, ErrorLineEnd::kLf,
       "ERROR OPENING FILE!!!", "ERROR OPENING FILE!!!vordale: why\nvordale: why\n"},
      // The screen itself, on a host whose lines end in CR LF.
      {"one screen, CR LF", StdoutMode::kScreen, ErrorMeets::kOneFile,
       ErrorLineEnd::kCrLf, "ERROR OPENING FILE!!!", "vordale: why\r\nvordale: why\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStreams streams;
    streams.tells_unread = false;
    StandardOutput out(streams, &streams, c.mode, kBudget);
    StandardError err(streams, out, c.meets, c.end);
    out.write(c.printed);
    err.line("vordale: why");
    err.line("vordale: why");
    EXPECT_EQ(c.everything, streams.everything);
  }
  // On the screen the line end went through standard output, as the screen keeps it.
  MemoryStreams screen;
  StandardOutput out(screen, &screen, StdoutMode::kScreen, kBudget);
  StandardError err(screen, out, ErrorMeets::kOneFile, ErrorLineEnd::kCrLf);
  out.write("ERROR OPENING FILE!!!");
  err.line("vordale: why");
  EXPECT_EQ("ERROR OPENING FILE!!!\r\n", screen.shown);
  EXPECT_EQ("vordale: why\r\n", screen.err);
}

}  // namespace
}  // namespace vordale::testing
