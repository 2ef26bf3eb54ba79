// Reading a run's standard output back: which levels its result lines claim.
#pragma once

#include <map>
#include <string>

namespace vordale::testing {

// The levels each result line claims, by user name ("USER n").
inline std::map<std::string, int> claimed_changes(const std::string& out) {
  std::map<std::string, int> claims;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    if (end == std::string::npos) {
      end = out.size();
    }
    std::string line = out.substr(start, end - start);
    start = end + 2;
    line.erase(0, line.find_first_not_of(' '));
    for (const std::string verb :
         {" has been degraded to level ", " has been upgraded to level "}) {
      const size_t at = line.find(verb);
      if (at != std::string::npos) {
        claims[line.substr(0, at)] = std::stoi(line.substr(at + verb.size()));
      }
    }
  }
  return claims;
}

}  // namespace vordale::testing
