// The Windows host as the run meets it, on real files (a Windows program, run under
// wine by scripts/windows): the reasons it gives, what it refuses to open, the new
// file that replaces another, the run lock and the one-try reads and writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/system_host.h"

namespace vordale {
namespace {

// A folder of its own under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::array<char, MAX_PATH + 1> base{};
    GetTempPathA(static_cast<DWORD>(base.size()), base.data());
    path_ = std::string(base.data()) + "vordale-host-" +
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next_++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove_tree(path_); }

  std::string path(const std::string& name) const { return path_ + "\\" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::vector<std::string> names() const { return names_in(path_); }

 private:
  static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
      return found;
    }
    do {
      const std::string name = entry.cFileName;
      if (name != "." && name != "..") {
        found.push_back(name);
      }
    } while (FindNextFileA(search, &entry) != 0);
    FindClose(search);
    return found;
  }

  // A link goes as itself, never what it leads to.
  static void remove_tree(const std::string& folder) {
    for (const std::string& name : names_in(folder)) {
      const std::string p = folder + "\\" + name;
      const DWORD attributes = GetFileAttributesA(p.c_str());
      SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileA(p.c_str());
      } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryA(p.c_str());
      } else {
        remove_tree(p);
      }
    }
    RemoveDirectoryA(folder.c_str());
  }

  static inline int next_ = 0;
  std::string path_;
};

class WindowsHost : public ::testing::Test {
 protected:
  SystemHost system_;
  Host host_ = system_.host();
  FileSystem& files_ = host_.files;
  TempFolder dir_;
};

bool one_trimmed_line(const std::string& reason) {
  return !reason.empty() && reason.find_first_of("\r\n") == std::string::npos &&
         reason.back() != '.' && reason.back() != ' ';
}

TEST_F(WindowsHost, AFailureNamesTheFullPathAndTheSystemsWords) {
  const Result<std::unique_ptr<InputFile>> missing =
      files_.open_input(dir_.path("NONE.TXT"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(files_.full_path(dir_.path("NONE.TXT")), missing.status().what());
  EXPECT_TRUE(one_trimmed_line(missing.status().reason())) << missing.status().reason();

  const Status may = files_.may_write(dir_.path("NONE.TXT"));
  EXPECT_FALSE(may.ok());
  EXPECT_TRUE(one_trimmed_line(may.reason())) << may.reason();
}

// Nothing but a file on a disk is opened, for reading or as the user file.
TEST_F(WindowsHost, FoldersAndDevicesAreNotFiles) {
  CreateDirectoryA(dir_.path("FOLDER").c_str(), nullptr);
  const std::string cases[] = {
      dir_.path("FOLDER"),                // a folder
      "NUL",                              // a DOS device, here
      dir_.path("COM1"),                  // a DOS device in any folder
      dir_.path("nul.txt"),               // the same with an extension
      "\\\\.\\pipe\\vordale",             // a named pipe
      "\\\\?\\GLOBALROOT\\Device\\Null",  // the device namespace
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    const Result<std::unique_ptr<InputFile>> input = files_.open_input(path);
    ASSERT_FALSE(input.ok());
    EXPECT_EQ("not a regular file", input.status().reason());
    const Result<std::unique_ptr<UserFileHandle>> user =
        files_.open_user_file(path, Access::kReadWrite, std::nullopt);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ("not a regular file", user.status().reason());
  }
}

// An administrator's run follows no link: neither one in place of the file nor one
// on the way to it. (Made only where this account may make symbolic links.)
TEST_F(WindowsHost, AnAdministratorsRunFollowsNoLink) {
  if (!files_.privileged()) {
    GTEST_SKIP() << "not run as an administrator";
  }
  dir_.write("REAL.DAT", "bytes");
  CreateDirectoryA(dir_.path("REAL").c_str(), nullptr);
  std::ofstream(dir_.path("REAL") + "\\SFUSERS.DAT", std::ios::binary) << "bytes";
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkA(dir_.path("LINK.DAT").c_str(), dir_.path("REAL.DAT").c_str(),
                          flags) == 0 ||
      CreateSymbolicLinkA(dir_.path("LINKDIR").c_str(), dir_.path("REAL").c_str(),
                          flags | SYMBOLIC_LINK_FLAG_DIRECTORY) == 0 ||
      GetFileAttributesA(dir_.path("LINK.DAT").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here (wine makes none)";
  }
  for (const std::string& path :
       {dir_.path("LINK.DAT"), dir_.path("LINKDIR") + "\\SFUSERS.DAT"}) {
    SCOPED_TRACE(path);
    const auto user = files_.open_user_file(path, Access::kReadWrite, std::nullopt);
    ASSERT_FALSE(user.ok());
    EXPECT_NE(std::string::npos, user.status().reason().find("link or junction, refused"))
        << user.status().reason();
    EXPECT_FALSE(files_.open_input(path).ok());
  }
  EXPECT_EQ("bytes", dir_.read("REAL.DAT"));
  // The real names open.
  EXPECT_TRUE(files_.open_input(dir_.path("REAL.DAT")).ok());
  EXPECT_TRUE(files_.open_input(dir_.path("REAL") + "\\SFUSERS.DAT").ok());
}

// The path Windows gives for what `path` opens when links are followed; empty when
// it does not open.
std::string followed_path(const std::string& path) {
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return "";
  }
  std::array<char, 1024> final_path{};
  const DWORD n = GetFinalPathNameByHandleA(h, final_path.data(),
                                            static_cast<DWORD>(final_path.size()), 0);
  CloseHandle(h);
  return std::string(final_path.data(), n < final_path.size() ? n : 0);
}

// Under wine a Linux symbolic link is no reparse point, but the path of what it
// opens shows it: Debian's /bin leads to /usr/bin, and /usr/bin/sh to dash. An
// administrator's run opens neither way, only the real path.
TEST_F(WindowsHost, AnAdministratorsRunOpensNothingThroughALinuxLink) {
  const std::string real = "Z:\\usr\\bin\\dash";
  const std::string links[] = {"Z:\\bin\\dash", "Z:\\usr\\bin\\sh"};
  if (!files_.privileged() || followed_path(real) != "\\\\?\\" + real ||
      followed_path(links[0]) != followed_path(real) ||
      followed_path(links[1]) != followed_path(real)) {
    GTEST_SKIP() << "not wine as an administrator on a Debian with /bin a link";
  }
  EXPECT_TRUE(files_.open_input(real).ok());
  for (const std::string& path : links) {
    SCOPED_TRACE(path);
    const auto input = files_.open_input(path);
    ASSERT_FALSE(input.ok());
    EXPECT_EQ("reached through a link or junction, refused", input.status().reason());
    EXPECT_FALSE(files_.open_user_file(path, Access::kReadOnly, std::nullopt).ok());
  }
}

TEST_F(WindowsHost, ReadsAndWritesAreOneTryEach) {
  dir_.write("SFUSERS.DAT", "0123456789");
  // Windows has no account numbers: an owner asked for is not looked at.
  auto opened = files_.open_user_file(dir_.path("SFUSERS.DAT"), Access::kReadWrite, 7);
  ASSERT_TRUE(opened.ok()) << opened.status().reason();
  UserFileHandle& file = **opened;
  std::array<uint8_t, 8> buffer{};
  // A read across the end gives what is there; one at the end gives 0.
  const Result<size_t> short_read = file.read_at(7, buffer);
  ASSERT_TRUE(short_read.ok());
  EXPECT_EQ(3u, *short_read);
  const Result<size_t> at_end = file.read_at(10, buffer);
  ASSERT_TRUE(at_end.ok());
  EXPECT_EQ(0u, *at_end);

  const std::array<uint8_t, 2> level = {0x1E, 0x00};
  const Result<size_t> wrote = file.write_at(4, level);
  ASSERT_TRUE(wrote.ok());
  EXPECT_EQ(2u, *wrote);
  EXPECT_TRUE(file.sync().ok());
  ASSERT_TRUE(file.cut_to(6).ok());
  const Result<int64_t> size = file.size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(6, *size);
  EXPECT_EQ(100, file.hole_start_before(100));
  EXPECT_TRUE(file.still_named_by(dir_.path("SFUSERS.DAT")));
  opened.value().reset();  // closed
  EXPECT_EQ(std::string("0123\x1e\x00", 6), dir_.read("SFUSERS.DAT"));
}

TEST_F(WindowsHost, AReadOnlyUserFileIsNeverWritten) {
  dir_.write("SFUSERS.DAT", "0123456789");
  auto opened =
      files_.open_user_file(dir_.path("SFUSERS.DAT"), Access::kReadOnly, std::nullopt);
  ASSERT_TRUE(opened.ok());
  const std::array<uint8_t, 2> level = {0x1E, 0x00};
  const Result<size_t> wrote = (*opened)->write_at(0, level);
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(files_.full_path(dir_.path("SFUSERS.DAT")), wrote.status().what());
  EXPECT_TRUE(one_trimmed_line(wrote.status().reason()));
  EXPECT_TRUE((*opened)->sync().ok());  // nothing to flush
}

// One run at a time: a second open of the file finds the lock held until the first
// handle goes.
TEST_F(WindowsHost, TheRunLockIsHeldByTheFirstHandle) {
  dir_.write("SFUSERS.DAT", std::string(315, 'x'));
  auto first =
      files_.open_user_file(dir_.path("SFUSERS.DAT"), Access::kReadWrite, std::nullopt);
  auto second =
      files_.open_user_file(dir_.path("SFUSERS.DAT"), Access::kReadWrite, std::nullopt);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(LockState::kTaken, (*first)->try_lock().state);
  EXPECT_EQ(LockState::kHeld, (*second)->try_lock().state);
  // The lock lies far past the records: they are read and written as before.
  std::array<uint8_t, 315> record{};
  const Result<size_t> read = (*second)->read_at(0, record);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(315u, *read);
  first.value().reset();  // closed
  EXPECT_EQ(LockState::kTaken, (*second)->try_lock().state);
}

std::string new_file_of(const TempFolder& dir, const std::string& name) {
  for (const std::string& entry : dir.names()) {
    if (entry.starts_with("." + name + ".") && entry.ends_with(".new")) {
      return entry;
    }
  }
  return "";
}

TEST_F(WindowsHost, ANewFileTakesTheOldOnesPlaceAndStaysOpen) {
  dir_.write("VORDALE.UND", "last night's journal\r\n");
  auto made = files_.replace_file(dir_.path("VORDALE.UND"));
  ASSERT_TRUE(made.ok()) << made.status().reason();
  NewFile& journal = **made;
  ASSERT_TRUE(journal.reserve(64).ok());
  ASSERT_TRUE(journal.write("HEAD\r\n").ok());
  const std::string new_name = new_file_of(dir_, "VORDALE.UND");
  ASSERT_NE("", new_name);
  // Until it is put in place the old file is as it was, and no other run's
  // clean-up can delete the new one.
  EXPECT_EQ("last night's journal\r\n", dir_.read("VORDALE.UND"));
  EXPECT_EQ(0, DeleteFileA(dir_.path(new_name).c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());

  ASSERT_TRUE(journal.put_in_place().ok());
  ASSERT_TRUE(journal.write("RECORD 1\r\n").ok());
  ASSERT_TRUE(journal.sync().ok());
  EXPECT_EQ("HEAD\r\nRECORD 1\r\n", dir_.read("VORDALE.UND"));
  made.value().reset();  // closed
  EXPECT_EQ("HEAD\r\nRECORD 1\r\n", dir_.read("VORDALE.UND"));
  EXPECT_EQ("", new_file_of(dir_, "VORDALE.UND"));
}

TEST_F(WindowsHost, ANewFileDroppedGoesAndLeavesTheOldOne) {
  dir_.write("VORDALE.BBS", "yesterday\r\n");
  {
    auto made = files_.replace_file(dir_.path("VORDALE.BBS"));
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE((*made)->write("half a bulletin").ok());
  }
  EXPECT_EQ("yesterday\r\n", dir_.read("VORDALE.BBS"));
  EXPECT_EQ("", new_file_of(dir_, "VORDALE.BBS"));
}

// A killed run's new file is closed, so the next run deletes it; names that are no
// run's new file stay.
TEST_F(WindowsHost, OnlyLeftoversOfRunsThatAreGoneAreRemoved) {
  dir_.write(".VORDALE.BBS.99999.new", "a killed run's piece");
  dir_.write(".VORDALE.BBS.abc.new", "the sysop's");
  dir_.write(".VORDALE.BBSX.1.new", "another file's");
  auto made = files_.replace_file(dir_.path("VORDALE.BBS"));
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(dir_.read(".VORDALE.BBS.99999.new"));
  EXPECT_TRUE(dir_.read(".VORDALE.BBS.abc.new"));
  EXPECT_TRUE(dir_.read(".VORDALE.BBSX.1.new"));
  ASSERT_TRUE((*made)->put_in_place().ok());
  EXPECT_EQ("", dir_.read("VORDALE.BBS"));
}

// A file that stands under the run's new-file name and cannot be removed (someone
// holds it open) is left as it is: the run makes no bulletin rather than write it.
TEST_F(WindowsHost, AFileUnderTheNewNameIsNeverWrittenOver) {
  const std::string name =
      ".VORDALE.BBS." + std::to_string(GetCurrentProcessId()) + ".new";
  dir_.write(name, "someone's file");
  const HANDLE held =
      CreateFileA(dir_.path(name).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const auto made = files_.replace_file(dir_.path("VORDALE.BBS"));
  CloseHandle(held);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(files_.full_path(dir_.path(name)), made.status().what());
  EXPECT_EQ("someone's file", dir_.read(name));
}

TEST_F(WindowsHost, AFolderOrReadOnlyFileIsNotReplaced) {
  CreateDirectoryA(dir_.path("VORDALE.BBS").c_str(), nullptr);
  const auto folder = files_.replace_file(dir_.path("VORDALE.BBS"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ("not a regular file", folder.status().reason());

  dir_.write("VORDALE.UND", "kept\r\n");
  SetFileAttributesA(dir_.path("VORDALE.UND").c_str(), FILE_ATTRIBUTE_READONLY);
  const auto read_only = files_.replace_file(dir_.path("VORDALE.UND"));
  ASSERT_FALSE(read_only.ok());
  EXPECT_EQ(files_.full_path(dir_.path("VORDALE.UND")), read_only.status().what());
  EXPECT_FALSE(files_.may_write(dir_.path("VORDALE.UND")).ok());
  EXPECT_EQ("kept\r\n", dir_.read("VORDALE.UND"));
  EXPECT_EQ("", new_file_of(dir_, "VORDALE.UND"));
}

// A standard output into a non-blocking pipe that is full waits for its reader: the
// reader here starts only once the pipe is full, and then gets every byte.
TEST(WindowsStdout, AFullNonBlockingPipeIsWaitedForNotAFailure) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_NE(0, CreatePipe(&reader, &writer, nullptr, 4096));
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_NE(0, SetNamedPipeHandleState(writer, &mode, nullptr, nullptr));
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writer);
  const std::string line(99, 'x');
  constexpr int kLines = 10000;  // 1 MB, far more than the pipe holds
  Status flushed;
  std::atomic<bool> written{false};
  {
    SystemHost system;
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    Host host = system.host();
    std::thread writing([&] {
      for (int i = 0; i < kLines; ++i) {
        host.out.write(line + "\n");
      }
      flushed = host.out.flush();
      written.store(true);
    });
    DWORD waiting = 0;
    while (!written.load() &&
           PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr) != 0 &&
           waiting < 4096) {
      SwitchToThread();  // until the writer has filled the pipe
    }
    std::string got;
    std::array<char, 65536> chunk{};
    for (;;) {
      const bool writer_done = written.load();
      DWORD n = 0;
      if (PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr) == 0) {
        break;
      }
      if (waiting == 0) {
        if (writer_done) {
          break;  // all there is
        }
        SwitchToThread();
        continue;
      }
      if (ReadFile(reader, chunk.data(), std::min<DWORD>(waiting, 65536), &n, nullptr) ==
          0) {
        break;
      }
      got.append(chunk.data(), n);
    }
    writing.join();
    EXPECT_EQ(size_t{kLines} * 101, got.size());
    EXPECT_EQ(line + "\r\n", got.substr(0, 101));
  }
  EXPECT_TRUE(flushed.ok()) << flushed.reason();
  CloseHandle(writer);
  CloseHandle(reader);
}

// Standard error's lines follow what standard output printed before them; where both
// are one file, a message left without its line end gets one first.
TEST(WindowsStderr, ALineComesAfterStandardOutputAndNeverOnItsLine) {
  TempFolder dir;
  // Opened twice for appending, as `>>log 2>&1` gives a program two handles.
  const auto open = [&](const std::string& name) {
    return CreateFileA(dir.path(name).c_str(), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                       nullptr);
  };
  const HANDLE log = open("LOG");
  const HANDLE log_again = open("LOG");
  const HANDLE out = open("OUT");
  const HANDLE err = open("ERR");
  const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE saved_err = GetStdHandle(STD_ERROR_HANDLE);
  struct Case {
    HANDLE out;
    HANDLE err;
  };
  for (const Case c : {Case{log, log_again}, Case{out, err}}) {
    SetStdHandle(STD_OUTPUT_HANDLE, c.out);
    SetStdHandle(STD_ERROR_HANDLE, c.err);
    SystemHost system;
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
    SetStdHandle(STD_ERROR_HANDLE, saved_err);
    Host host = system.host();
    host.out.write(" SFUSERS.DAT File Found!\nERROR OPENING FILE!!!");
    host.err.line("vordale: SFUSERS.DAT: Access is denied");
  }
  CloseHandle(log);
  CloseHandle(log_again);
  CloseHandle(out);
  CloseHandle(err);
  EXPECT_EQ(
      " SFUSERS.DAT File Found!\r\nERROR OPENING FILE!!!\r\n"
      "vordale: SFUSERS.DAT: Access is denied\n",
      dir.read("LOG"));
  EXPECT_EQ(" SFUSERS.DAT File Found!\r\nERROR OPENING FILE!!!", dir.read("OUT"));
  EXPECT_EQ("vordale: SFUSERS.DAT: Access is denied\n", dir.read("ERR"));
}

TEST_F(WindowsHost, TheClockGivesTheLocalTime) {
  EXPECT_TRUE(std::regex_match(
      host_.clock.local_time(),
      std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << host_.clock.local_time();
  EXPECT_EQ(0u, host_.interrupts.continued());
}

}  // namespace
}  // namespace vordale
