#pragma once
#include <array>

// The program's version, defined here only.
inline constexpr std::array<int, 4> VERSION = {1, 0, 4, 60};
inline constexpr const char VERSION_STRING[] = "1.0.4.60";
