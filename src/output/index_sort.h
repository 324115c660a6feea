#pragma once
// The index sort: brings the control file's records into key order.

#include <cstdint>

#include "index/control_file.h"

namespace kalmur {

// Negative, 0 or positive as a's key sorts before, with or after b's: unsigned bytes up to and
// including the terminator, so a proper prefix sorts first; nothing behind the terminator counts.
int compare_sort_keys(const IndexRecord& a, const IndexRecord& b);

// A key's first 16 bytes as two big-endian numbers, every byte from the terminator on taken as 0:
// keys whose prefixes differ compare as their prefixes do; keys with equal prefixes whose 16th
// byte is 0 hold the same key.
struct KeyPrefix {
  std::uint64_t high = 0;  // key bytes 0 to 7
  std::uint64_t low = 0;   // key bytes 8 to 15
};

// The prefix of record's key.
KeyPrefix key_prefix(const IndexRecord& record);

// True when a (whose key has the prefix a_prefix) sorts before b in the order of the whole sort:
// by key, and among equal keys by start offset, which is the input order.
bool sorts_before(const IndexRecord& a, const KeyPrefix& a_prefix, const IndexRecord& b,
                  const KeyPrefix& b_prefix);

// Brings records[0, count) into the order of sorts_before, in place; a block of 24 bytes a
// record holds their prefixes meanwhile.
void sort_records(IndexRecord* records, std::uint32_t count);

// Loads the unit_count records of control, prints "Sortieren", sorts them by key and writes them
// back in place. Records with equal keys keep their input order.
void sort_index(ControlFile& control, std::uint32_t unit_count);

}  // namespace kalmur
