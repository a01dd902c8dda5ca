// The hash slot of a key in a Redis Cluster.
#pragma once

#include <cstdint>
#include <string_view>

namespace redis {

inline constexpr int kClusterSlots = 16384;

// CRC16 (XMODEM: polynomial 0x1021, initial value 0, no reflection).
std::uint16_t Crc16(std::string_view data);

// The slot of key: CRC16 of its hash tag (the text between the first '{'
// and the first '}' after it, when that text is not empty), otherwise of the
// whole key, modulo kClusterSlots.
int KeySlot(std::string_view key);

}  // namespace redis
