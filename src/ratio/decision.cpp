/*
 * Builds the run's title line and the parts of a result line that follow the user's name.
 * compose() writes the name, gets the text after it from put_tail(), directly or through the copy
 * make_tail() keeps for each verdict, and has put_counts() end a listing's line that shows counts.
 * The put_ functions write at a raw pointer and return the new end, where the next piece starts.
 */
#include "ratio/decision.h"

#include <charconv>
#include <cstring>

#include "platform/budget.h"
#include "text/printed_name.h"

namespace vordale {

namespace {

constexpr std::string_view kListingHead = "      LISTING USERS WITH LEVEL ";
constexpr std::string_view kListingMiddle = " - A RATIO OF 1:";
constexpr std::string_view kListingTail = " REQUIRED FOR THIS LEVEL";
constexpr std::string_view kCheckingHead = "         >=*=<   CHECKING LEVEL ";
constexpr std::string_view kCheckingMiddle = " FOR A RATIO OF 1 ULDS:";
constexpr std::string_view kCheckingTail = " DLDS   >=*=< ";

constexpr std::string_view kDegraded = " has been degraded to level ";
constexpr std::string_view kUpgraded = " has been upgraded to level ";
constexpr std::string_view kRemains = " remains at level ";
constexpr std::string_view kHasLevel = " has level ";
constexpr std::string_view kWith = " with ";
constexpr std::string_view kUldsAnd = " Ulds and ";
constexpr std::string_view kDlds = " Dlds";
constexpr std::string_view kCurrentlyAt = " is currently at level ";

// Twelve characters hold any int32_t, the longest being "-2147483648" with 11, so to_chars cannot
// fail and its error code is not read.
void append_number(std::string& out, int32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string build_title_line(const Levels& levels) {
  const bool listing = listing_mode(levels);
  std::string line(listing ? kListingHead : kCheckingHead);
  append_number(line, levels.checking_level);
  line.append(listing ? kListingMiddle : kCheckingMiddle);
  append_number(line, levels.ratio);
  line.append(listing ? kListingTail : kCheckingTail);
  return line;
}

ResultLineComposer::ResultLineComposer() : line_(kPadRoom, ' ') {}

char* ResultLineComposer::put_tail(char* p, char* end, const Decision& decision,
                                   bool counts) {
  std::string_view head;
  switch (decision.verdict) {
    case Verdict::kToBadLevel:
      head = kDegraded;
      break;
    case Verdict::kToGoodLevel:
      head = kUpgraded;
      break;
    case Verdict::kUnchanged:
      head = kRemains;
      break;
    case Verdict::kListed:
      head = counts ? kHasLevel : kCurrentlyAt;
      break;
  }
  // memcpy checks no bound: the longest result is kDegraded's 28 characters plus "-32768", 34 in
  // all, within a Tail's 48.
  std::memcpy(p, head.data(), head.size());
  p = std::to_chars(p + head.size(), end, int32_t{decision.given_level}).ptr;
  if (counts) {
    std::memcpy(p, kWith.data(), kWith.size());
    p += kWith.size();
  }
  return p;
}

void ResultLineComposer::make_tail(Tail& tail, const Decision& decision, bool counts) {
  char* const first = tail.text.data();
  tail.size = static_cast<uint8_t>(
      put_tail(first, first + tail.text.size(), decision, counts) - first);
  // compose() reuses the text until this key differs, so anything new that alters the text must
  // enter tail_key() too.
  tail.key = tail_key(decision.given_level, counts);
}

// On quick paths this overwrites the unused end of the 48 bytes copied for the tail, so it must
// follow that copy.
char* ResultLineComposer::put_counts(char* p, char* end, int32_t uloads, int32_t dloads) {
  p = std::to_chars(p, end, uloads).ptr;
  std::memcpy(p, kUldsAnd.data(), kUldsAnd.size());
  p = std::to_chars(p + kUldsAnd.size(), end, dloads).ptr;
  std::memcpy(p, kDlds.data(), kDlds.size());
  return p + kDlds.size();
}

}  // namespace vordale
