#include "ratio/decision.h"

#include <charconv>
#include <cstring>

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

void append_number(std::string& out, int32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

bool listing_mode(const Levels& levels) {
  return levels.checking_level == levels.good_level &&
         levels.checking_level == levels.bad_level;
}

std::string build_title_line(const Levels& levels) {
  const bool listing = listing_mode(levels);
  std::string line(listing ? kListingHead : kCheckingHead);
  append_number(line, levels.checking_level);
  line.append(listing ? kListingMiddle : kCheckingMiddle);
  append_number(line, levels.ratio);
  line.append(listing ? kListingTail : kCheckingTail);
  return line;
}

Decision decide_user_level(const Levels& levels, int16_t current_level, Verdict verdict) {
  Decision d;
  d.verdict = verdict;
  switch (verdict) {
    case Verdict::kToBadLevel:
      d.given_level = levels.bad_level;
      break;
    case Verdict::kToGoodLevel:
      d.given_level = levels.good_level;
      break;
    case Verdict::kUnchanged:
    case Verdict::kListed:
      d.given_level = current_level;
      break;
  }
  if (d.given_level == current_level) {
    d.verdict = Verdict::kUnchanged;
  }
  if (listing_mode(levels)) {
    d.verdict = Verdict::kListed;
  }
  return d;
}

std::string_view compose_result_line(std::string& scratch, const Decision& decision,
                                     std::string_view username, bool ulds_dlds,
                                     int32_t uloads, int32_t dloads) {
  // Composed behind room for the widest pad, which is then filled as far as the
  // line's length asks: no piece is moved once written.
  constexpr size_t kRoom = 39;
  // The texts, three numbers and the "\n" after the line.
  constexpr size_t kMostAfterName = 32 + 6 + 11 + 11 + 1;
  const size_t need = kRoom + username.size() + kMostAfterName;
  if (scratch.size() < need) {
    scratch.resize(need);
  }
  char* const start = scratch.data() + kRoom;
  char* const end = scratch.data() + scratch.size();
  char* p = start;
  const auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  const auto number = [&p, end](int32_t value) { p = std::to_chars(p, end, value).ptr; };

  // The name is the caller's own text: its control bytes print as '?'.
  for (const char c : username) {
    *p++ = printed_name_byte(c);
  }
  switch (decision.verdict) {
    case Verdict::kToBadLevel:
      put(kDegraded);
      break;
    case Verdict::kToGoodLevel:
      put(kUpgraded);
      break;
    case Verdict::kUnchanged:
      put(kRemains);
      break;
    case Verdict::kListed:
      put(ulds_dlds ? kHasLevel : kCurrentlyAt);
      break;
  }
  number(decision.given_level);
  if (decision.verdict == Verdict::kListed && ulds_dlds) {
    put(kWith);
    number(uloads);
    put(kUldsAnd);
    number(dloads);
    put(kDlds);
  }
  const auto length = static_cast<size_t>(p - start);
  *p = '\n';
  const size_t pad = center_pad(length);
  std::memset(start - pad, ' ', pad);
  return std::string_view(start - pad, pad + length);
}

size_t center_pad(size_t length) {
  const size_t half = length / 2;
  return half >= 39 ? 0 : 39 - half;
}

}  // namespace vordale
