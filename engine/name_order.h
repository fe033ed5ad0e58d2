#pragma once
// The engine's order of names for display lists.
#include <string>

namespace quenz {

// Compares character by character with ASCII letters upper-cased and every other code taken as it is (as
// a signed 32-bit number); a name that runs out first is the lesser. The same in every process locale, so
// that two copies of a database sort their lists alike. Names equal in this order keep their order under
// a stable sort.
bool LessNoCase(const std::u32string& a, const std::u32string& b);

}  // namespace quenz
