// The double-line frames that the bulletin and the console's banner and footer both
// draw: CP437 box characters, each frame 73 characters wide.
#pragma once

#include <string>

namespace vordale {

// The CP437 box characters of the frames.
inline constexpr char kBoxTopLeft = '\xc9';
inline constexpr char kBoxTopRight = '\xbb';
inline constexpr char kBoxBottomLeft = '\xc8';
inline constexpr char kBoxBottomRight = '\xbc';
inline constexpr char kBoxHorizontal = '\xcd';

// A frame's top or bottom edge: a corner, 71 × ═, a corner.
inline std::string frame_rule(char left, char right) {
  std::string rule(1, left);
  rule.append(71, kBoxHorizontal);
  rule.push_back(right);
  return rule;
}

}  // namespace vordale
