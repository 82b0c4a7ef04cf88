// SHA-256 (FIPS 180-4) of a byte string, as lower-case hex: the card's ground truth names
// every placed file by it, as sha256sum does.
#pragma once

#include <string>
#include <string_view>

std::string sha256Hex(std::string_view bytes);
