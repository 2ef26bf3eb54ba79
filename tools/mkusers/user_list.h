// Builds SFUSERS.DAT files from readable user lists, so no binary user file is ever
// made by hand. A list has one user a line:
//
//   name | level | uploads | downloads [| len=N]
//
// Blank lines and lines starting with '#' are skipped. The name is trimmed unless
// it is written in double quotes; \xHH, \\, \" and \| stand for those bytes. len=N
// stores N (-128..255) as the name's length byte instead of the name's length. A
// line "!partial N" adds a trailing piece of N bytes after the records. Every other
// byte of a record is a fixed pattern of the record number, so a stray write shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vordale::mkusers {

struct ListedUser {
  std::string name;
  int16_t level = 0;
  int32_t uploads = 0;
  int32_t downloads = 0;
  std::optional<int> name_len;  // the raw length byte, when it must differ
};

struct UserList {
  std::vector<ListedUser> users;
  size_t partial_bytes = 0;
};

struct ParseResult {
  std::optional<UserList> list;
  std::string error;  // "line N: ..." when `list` is empty
};

ParseResult parse_user_list(std::string_view text);

// The bytes of record `number` (from 1).
std::string encode_record(const ListedUser& user, int64_t number);

// The whole user file.
std::string build_user_file(const UserList& list);

// A board of `count` users for benchmarks and long tests: about half at `level`,
// with ratios on both sides of 5, users without transfers and some without uploads.
// Names are "USER <number>"; the same seed gives the same board on every host.
UserList random_board(int64_t count, uint64_t seed, int16_t level);

}  // namespace vordale::mkusers
