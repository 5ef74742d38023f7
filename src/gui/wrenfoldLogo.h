#pragma once
// The product's logo (wrenfoldLogo.png beside this header: 620 x 248, 8-bit RGB), compiled
// into the program as bytes.

#include <cstddef>

extern const unsigned char kWrenfoldLogoPng[];
extern const std::size_t kWrenfoldLogoPngSize;
