// A PNG as rsvg-convert writes it (8-bit RGBA or RGB, not interlaced) decoded to RGBA pixels,
// so the tests can look at a rendered picture. Needs zlib (tests only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // row after row, 4 bytes a pixel

    std::uint32_t Rgb(int x, int y) const {  // 0xRRGGBB
        const std::uint8_t* p =
            &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
        return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    }
};

// Decodes the PNG file's bytes. False with why set for anything else.
bool DecodePng(const std::string& bytes, Image& image, std::string& why);
