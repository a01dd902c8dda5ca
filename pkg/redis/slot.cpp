/*
 * Computes cluster slots with a table-driven CRC16. The table is built at compile time, one entry
 * per byte value, and KeySlot narrows the key to its hash tag before hashing.
 */
#include "pkg/redis/slot.h"

#include <array>

namespace redis {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

std::uint16_t Crc16(std::string_view data) {
  std::uint16_t crc = 0;
  for (char ch : data) {
    const auto byte = static_cast<unsigned char>(ch);
    // The table entry stands for eight shift steps at once.
    crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ byte) & 0xff]);
  }
  return crc;
}

int KeySlot(std::string_view key) {
  if (const auto open = key.find('{'); open != std::string_view::npos) {
    // "{user1}.a" hashes only "user1", so it shares a slot with "{user1}.b"; "foo{}bar" has an
    // empty tag and is hashed whole.
    if (const auto close = key.find('}', open + 1); close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return Crc16(key) % kClusterSlots;
}

}  // namespace redis
