// vordale-floor: the least any implementation of the run must do, to measure the
// program against. It reads the user file in 1 MiB blocks. For each block it reads
// again every record whose level the run changed (a live board may have changed it
// since the block was read), writes those records' journal lines and flushes the
// journal to the disk (fdatasync) before any of the block's level writes, then makes
// the 2-byte level writes, each followed by a look at the file's size (the write
// must not have made it longer). At the end the journal and then the user file are
// flushed to the disk; as many bytes as the run wrote go to standard output and to
// the bulletin, a new file that is flushed, renamed over the old one, and its
// directory flushed.
//
//   vordale-floor USERFILE WRITES STDOUT_BYTES BULLETIN_BYTES BULLETIN_PATH
//   vordale-floor --writes BEFORE AFTER > WRITES
//
// WRITES lists one level write a line: the byte offset and the two bytes in hex.
// The second form makes it from a user file before and after a run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kRecord = 315;
constexpr size_t kLevel = 114;

struct LevelWrite {
  long long offset;
  unsigned char bytes[2];
};

int make_writes(const char* before_path, const char* after_path) {
  std::ifstream before(before_path, std::ios::binary);
  std::ifstream after(after_path, std::ios::binary);
  std::vector<char> a(kRecord), b(kRecord);
  for (long long record = 0;; ++record) {
    before.read(a.data(), kRecord);
    after.read(b.data(), kRecord);
    if (before.gcount() != static_cast<std::streamsize>(kRecord) ||
        after.gcount() != static_cast<std::streamsize>(kRecord)) {
      return 0;
    }
    if (a[kLevel] != b[kLevel] || a[kLevel + 1] != b[kLevel + 1]) {
      std::printf("%lld %02x %02x\n", record * static_cast<long long>(kRecord) + kLevel,
                  static_cast<unsigned char>(b[kLevel]),
                  static_cast<unsigned char>(b[kLevel + 1]));
    }
  }
}

// The journal's line for a level write, as the run writes it.
std::string journal_line(long long record_number, const char* record,
                         const unsigned char* level) {
  static const char kHex[] = "0123456789ABCDEF";
  int length = static_cast<signed char>(record[0]);
  length = length < 0 ? 0 : (length > 30 ? 30 : length);
  std::string line = "RECORD " + std::to_string(record_number) + " \"";
  for (int i = 0; i < length && record[1 + i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(record[1 + i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += static_cast<char>(byte);
    }
  }
  const auto old_level =
      static_cast<short>(static_cast<unsigned char>(record[kLevel]) |
                         (static_cast<unsigned char>(record[kLevel + 1]) << 8));
  const auto new_level = static_cast<short>(level[0] | (level[1] << 8));
  line += "\" LEVEL " + std::to_string(old_level) + " TO " + std::to_string(new_level) +
          "\r\n";
  return line;
}

bool write_bytes(int fd, size_t count, const std::vector<char>& block) {
  while (count > 0) {
    const size_t n = count < block.size() ? count : block.size();
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      return false;
    }
    count -= n;
  }
  return true;
}

// The directory entry of a file just renamed reaches the disk.
bool sync_folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  return dir >= 0 && ::fsync(dir) == 0 && ::close(dir) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--writes") {
    return make_writes(argv[2], argv[3]);
  }
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: vordale-floor USERFILE WRITES STDOUT_BYTES BULLETIN_BYTES PATH "
                 "[JOURNAL]\n");
    return 2;
  }
  const char* journal_path = argc == 7 ? argv[6] : nullptr;
  int journal = -1;
  std::vector<LevelWrite> writes;
  {
    std::ifstream list(argv[2]);
    LevelWrite w{};
    unsigned lo = 0, hi = 0;
    while (list >> w.offset >> std::hex >> lo >> hi >> std::dec) {
      w.bytes[0] = static_cast<unsigned char>(lo);
      w.bytes[1] = static_cast<unsigned char>(hi);
      writes.push_back(w);
    }
  }
  const int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> block(kBlock);
  std::vector<char> record(kRecord);
  size_t next = 0;
  long long offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, block.data(), block.size(), offset);
    if (got <= 0) {
      break;
    }
    offset += got;
    // The block's changed records, read again, and their journal lines.
    const size_t first = next;
    std::string lines;
    for (; next < writes.size() && writes[next].offset + 2 <= offset; ++next) {
      const long long record_start = writes[next].offset - static_cast<long long>(kLevel);
      if (::pread(fd, record.data(), kRecord, record_start) !=
          static_cast<ssize_t>(kRecord)) {
        return 1;
      }
      lines += journal_line((record_start / static_cast<long long>(kRecord)) + 1,
                            record.data(), writes[next].bytes);
    }
    if (first == next) {
      continue;
    }
    if (journal_path != nullptr) {
      if (journal < 0) {
        const std::string fresh = std::string(journal_path) + ".new";
        ::unlink(fresh.c_str());
        journal = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const std::string head =
            "VORDALE UNDO JOURNAL, FORMAT 1\r\nRUN 2026-12-22 03:00:00\r\n"
            "NUMBERS 20 30 15 5\r\nUSER FILE " +
            std::string(argv[1]) + "\r\nUSER FILE SIZE 0\r\n";
        if (journal < 0 ||
            ::write(journal, head.data(), head.size()) !=
                static_cast<ssize_t>(head.size()) ||
            ::fsync(journal) != 0 || ::rename(fresh.c_str(), journal_path) != 0 ||
            !sync_folder_of(journal_path)) {
          return 1;
        }
      }
      // The lines reach the disk before the levels they name.
      if (::write(journal, lines.data(), lines.size()) !=
              static_cast<ssize_t>(lines.size()) ||
          ::fdatasync(journal) != 0) {
        return 1;
      }
    }
    for (size_t i = first; i < next; ++i) {
      // Every run must see that the write did not make the file longer (the board
      // may cut it between the re-read and the write): the cheapest look at its size.
      if (::pwrite(fd, writes[i].bytes, 2, writes[i].offset) != 2 ||
          ::lseek(fd, 0, SEEK_END) < 0) {
        return 1;
      }
    }
  }
  if (journal >= 0) {
    static const char kEnd[] = "RUN ENDED\r\n";
    if (::write(journal, kEnd, sizeof kEnd - 1) !=
            static_cast<ssize_t>(sizeof kEnd - 1) ||
        ::fsync(journal) != 0 || ::close(journal) != 0 || ::fsync(fd) != 0) {
      return 1;
    }
  }
  ::close(fd);

  std::vector<char> text(kBlock, 'x');
  const int out = ::open("/dev/null", O_WRONLY);
  const std::string fresh = std::string(argv[5]) + ".new";
  ::unlink(fresh.c_str());
  const int bulletin = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0 || bulletin < 0 ||
      !write_bytes(out, std::strtoull(argv[3], nullptr, 10), text) ||
      !write_bytes(bulletin, std::strtoull(argv[4], nullptr, 10), text) ||
      ::fsync(bulletin) != 0 || ::rename(fresh.c_str(), argv[5]) != 0 ||
      !sync_folder_of(argv[5]) || ::close(bulletin) != 0) {
    return 1;
  }
  return 0;
}
