#pragma once
// Random request identifiers.

#include <optional>
#include <string>

namespace gigachat {

/// A fresh version-4 UUID, 36 lower-case characters "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx"
/// (V one of 8 9 a b), from the kernel's random generator (getrandom); nothing when the generator
/// fails.
std::optional<std::string> uuid_v4();

}  // namespace gigachat
