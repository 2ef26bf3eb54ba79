// Any bytes as a user record and the run's numbers: the record decodes to a clean
// name, the verdict is a known code from a correctly rounded figure, and the result
// line names the user as printed and the level given.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "exact_rounding.h"
#include "fuzz_check.h"
#include "ratio/decision.h"
#include "ratio/ratio.h"
#include "text/printed_name.h"
#include "userfile/users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t record[vordale::kRecordSize] = {};
  std::memcpy(record, data, std::min(size, sizeof record));
  uint8_t extra[10] = {};
  if (size > sizeof record) {
    std::memcpy(extra, data + sizeof record,
                std::min(size - sizeof record, sizeof extra));
  }
  const vordale::Levels levels{
      .checking_level = vordale::read_le16(record + vordale::kLevelOffset),
      .good_level = vordale::read_le16(extra),
      .bad_level = vordale::read_le16(extra + 2),
      .ratio = vordale::read_le16(extra + 4),
  };
  const auto zero_to_zero = static_cast<vordale::ZeroTransfer>(extra[6] % 3);
  const bool ulds_dlds = (extra[7] & 1) != 0;

  const vordale::UserRecord user =
      vordale::decode_user_record(vordale::RecordBytes(record));
  FUZZ_CHECK(user.username.size() <= vordale::kNameWidth);
  FUZZ_CHECK(user.username.find('\0') == std::string::npos);

  const vordale::Standing s =
      vordale::ratio_standing(user.uploads, user.downloads, levels.ratio, zero_to_zero);
  FUZZ_CHECK(s.verdict != vordale::Verdict::kListed);
  if (user.uploads > 0 && user.downloads > 0) {
    FUZZ_CHECK(vordale::testing::correctly_rounded(
        user.downloads, user.uploads,
        std::bit_cast<float>(vordale::single_quotient(user.downloads, user.uploads))));
    FUZZ_CHECK(s.floatresult >= vordale::kSingleOne);
  }
  if (user.uploads < 0 || user.downloads < 0) {
    FUZZ_CHECK(s.verdict == vordale::Verdict::kUnchanged);
  }

  const vordale::Decision d =
      vordale::decide_user_level(levels, user.security_level, s.verdict);
  FUZZ_CHECK(d.given_level == levels.good_level || d.given_level == levels.bad_level ||
             d.given_level == user.security_level);
  vordale::ResultLineComposer composer;
  const std::string line(
      composer.compose(d, user.username, ulds_dlds, user.uploads, s.dloads));
  // The name as it is printed: its control bytes shown as '?', none of them raw.
  FUZZ_CHECK(line.find(vordale::printed_name(user.username)) != std::string::npos);
  for (const char c : line) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  FUZZ_CHECK(line.find(" level " + std::to_string(d.given_level)) != std::string::npos);
  return 0;
}
