// The name of a parameter that has no name of its own: "Ak" for parameter
// k (1..NP), as the dialogue's built-in functions and its reports name
// them.
#pragma once

#include <string>

namespace drelk {

inline std::string default_parameter_name(int k) {
  // Built apart: g++ 12 -O2 warns falsely (-Wrestrict) on "A" + string.
  std::string s = "A";
  s += std::to_string(k);
  return s;
}

}  // namespace drelk
