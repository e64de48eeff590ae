#pragma once
#include <string>

namespace lumra {

// A random (version 4) UUID in upper-case canonical form.
std::string makeUuid();

}  // namespace lumra
