#include "cli/cli_support.h"

#include <gtest/gtest.h>

namespace kalmur::testing {
namespace {

std::int32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

bool key_less_or_equal(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
           return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
         }) == false;
}

}  // namespace

std::string complete_run_output(std::uint32_t unit_count, const std::string& output_name,
                                bool limit, bool left_out) {
  std::string out = BANNER + "\r\nLesen, Steuerdatei erstellen\n";
  if (limit)
    out +=
        "Maximale Anzahl Sortiereinheiten \x81"
        "berschritten!\n";
  if (left_out) out += "Daten ohne Endekennung wurden nicht sortiert!\n";
  out += "Sortieren\nSortierte Datei schreiben\nAnzahl sortierter Text-Einheiten: \n";
  out += std::to_string(unit_count) + "\nAusgabedatei: \n" + output_name + "\n";
  return out;
}

std::vector<CtlRecord> parse_control_file(const std::string& bytes) {
  std::vector<CtlRecord> records;
  EXPECT_EQ(bytes.size() % 64, 0u);
  for (std::size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    CtlRecord record;
    const std::size_t terminator = bytes.find('\0', at);
    EXPECT_LT(terminator, at + 56) << "key without terminator in record " << at / 64;
    record.key = bytes.substr(at, std::min(terminator, at + 56) - at);
    record.start = le32(bytes, at + 56);
    record.end = le32(bytes, at + 60);
    records.push_back(record);
  }
  return records;
}

void expect_sorted_run(const std::string& input, const std::string& end_marker,
                       const std::vector<CtlRecord>& records, const std::string& output) {
  std::string expected_output;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CtlRecord& record = records[i];
    if (i > 0) {
      EXPECT_TRUE(key_less_or_equal(records[i - 1].key, record.key)) << "record " << i;
    }
    ASSERT_GE(record.start, 0);
    ASSERT_LE(record.end, static_cast<std::int32_t>(input.size()));
    ASSERT_GE(record.end - record.start, static_cast<std::int32_t>(end_marker.size()));
    ASSERT_LE(record.end - record.start, 61440);
    const std::string unit = input.substr(static_cast<std::size_t>(record.start),
                                          static_cast<std::size_t>(record.end - record.start));
    EXPECT_EQ(unit.substr(unit.size() - end_marker.size()), end_marker) << "record " << i;
    expected_output += unit;
  }
  EXPECT_TRUE(output == expected_output) << "output differs from the recorded units";
}

}  // namespace kalmur::testing
