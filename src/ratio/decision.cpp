#include "ratio/decision.h"

#include <charconv>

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

Decision decide_user_level(const Levels& levels, int16_t current_level,
                           int16_t ratio_check) {
  Decision d;
  d.ratio_check = ratio_check;
  switch (ratio_check) {
    case kToBadLevel:
      d.given_level = levels.bad_level;
      break;
    case kToGoodLevel:
      d.given_level = levels.good_level;
      break;
    default:
      d.given_level = current_level;
      break;
  }
  if (d.given_level == current_level) {
    d.ratio_check = kUnchanged;
  }
  if (listing_mode(levels)) {
    d.ratio_check = kListed;
  }
  return d;
}

void compose_result_line(std::string& line, const Decision& decision,
                         std::string_view username, bool ulds_dlds, int32_t uloads,
                         int32_t dloads) {
  line.assign(username);
  switch (decision.ratio_check) {
    case kToBadLevel:
      line.append(kDegraded);
      break;
    case kToGoodLevel:
      line.append(kUpgraded);
      break;
    case kUnchanged:
      line.append(kRemains);
      break;
    default:
      line.append(ulds_dlds ? kHasLevel : kCurrentlyAt);
      break;
  }
  append_number(line, decision.given_level);
  if (decision.ratio_check == kListed && ulds_dlds) {
    line.append(kWith);
    append_number(line, uloads);
    line.append(kUldsAnd);
    append_number(line, dloads);
    line.append(kDlds);
  }
  center_line(line);
}

void center_line(std::string& text) {
  const size_t half = text.size() / 2;
  const size_t pad = half >= 39 ? 0 : 39 - half;
  text.insert(0, pad, ' ');
}

}  // namespace vordale
