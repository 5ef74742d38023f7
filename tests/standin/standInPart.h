#pragma once
// The part that the stand-ins built "withpart" need beside them (standInPart.cpp).

#include <cstdint>

inline constexpr std::uint32_t kStandInPartAnswer = 0x70617274;  // "part"

extern "C" __attribute__((visibility("default"))) std::uint32_t wfStandInPart();
