#include "input/range_sum.h"

#include <chrono>

namespace kalmur {
namespace {

// The finalizer of a 64-bit mixing hash: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDULL;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ULL;
  value ^= value >> 33;
  return value;
}

// The run's key: the clock and where the system placed this code's data, mixed.
std::uint64_t choose_key() {
  static int anchor = 0;
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
  return mix(ticks ^ mix(place) ^ 0x9E3779B97F4A7C15ULL);
}

const std::uint64_t RANGE_KEY = choose_key();

}  // namespace

void add_range(RangeSum& sum, std::int32_t start, std::int32_t end) {
  const std::uint64_t range = static_cast<std::uint64_t>(static_cast<std::uint32_t>(start)) << 32 |
                              static_cast<std::uint32_t>(end);
  sum.sum += mix(mix(range ^ RANGE_KEY) + RANGE_KEY);
  ++sum.count;
}

bool same_ranges(const RangeSum& a, const RangeSum& b) {
  return a.count == b.count && a.sum == b.sum;
}

}  // namespace kalmur
