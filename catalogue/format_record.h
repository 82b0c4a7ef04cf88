#pragma once
// One entry of the signature database as the rest of the program sees it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint8_t kHeaderWildcard = 0x88;  // a header byte that matches any sector byte
constexpr std::size_t kHeaderLength = 16;

struct FormatRecord {
    int id = 0;
    int category = 0;       // the type's group, counted from 1
    std::string extension;  // at most 5 characters: the carved files' extension and the type's name
    std::string memo;
    std::array<std::uint8_t, kHeaderLength> header{};

    bool operator==(const FormatRecord&) const = default;
};

using FormatList = std::vector<FormatRecord>;
