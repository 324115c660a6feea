#pragma once
// An order-independent fingerprint of a set of unit ranges: the number of ranges and the sum
// (modulo 2^64) of a keyed hash of each. The scan sums the ranges it records, which tile the data
// in input order; the sorted file writer sums the ranges it copies, in key order. Equal sums say
// that the writer copies the same units, each once, whatever their order, in constant memory. The
// key is chosen afresh by every run, so that no record written by another process matches by
// design.

#include <cstdint>

namespace kalmur {

struct RangeSum {
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
};

// Adds the range [start, end) to sum.
void add_range(RangeSum& sum, std::int32_t start, std::int32_t end);

// True when a and b hold the same count and sum.
bool same_ranges(const RangeSum& a, const RangeSum& b);

}  // namespace kalmur
