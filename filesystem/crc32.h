#pragma once
// The CRC-32 of the partition table's GUID headers (the one of zlib and Ethernet: reflected,
// polynomial 0xEDB88320).
#include <cstddef>
#include <cstdint>

std::uint32_t crc32Of(const std::uint8_t* bytes, std::size_t length);
