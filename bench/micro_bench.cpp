// Google Benchmark for the two hot paths of a run: the marker search over a read window and the
// key builder over one unit.

#include <benchmark/benchmark.h>

#include <string>

#include "index/control_file.h"
#include "index/sort_key.h"
#include "marker/search.h"

namespace {

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A full read window of 80-byte CR LF lines whose only empty line is at its very end.
std::string window_of_lines() {
  const std::string line =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempo\r\n";
  std::string window;
  while (window.size() + line.size() <= 61440 - 2) window += line;
  // The loop stops short of this size, so x fills up the last stretch to 61436 bytes; the four
  // bytes added below bring the window to 61440.
  window.resize(61440 - 4, 'x');
  return window + "\r\n\r\n";
}

// Each line's CR LF matches the first two bytes of the marker and fails on the third, so the
// search meets a false start at every line before the match at offset 61436.
void BM_FindMarkerLineEnds(benchmark::State& state) {
  const std::string window = window_of_lines();
  const std::string marker = "\r\n\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kalmur::find_marker(bytes(window), window.size(), bytes(marker), marker.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(window.size()));
}
BENCHMARK(BM_FindMarkerLineEnds);

// The marker's first byte is absent until offset 61438, so nothing before the match gives a false
// start; the result is 61439, as positions count from 1.
void BM_FindMarkerRareFirstByte(benchmark::State& state) {
  std::string window(61440 - 2, 'a');
  window += "##";
  const std::string marker = "##";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kalmur::find_marker(bytes(window), window.size(), bytes(marker), marker.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(window.size()));
}
BENCHMARK(BM_FindMarkerRareFirstByte);

void BM_BuildSortKeyTwoColumns(benchmark::State& state) {
  // The literal is split after each \xE1 because a hex escape takes in every hex digit that
  // follows, and the next letter, e, is one.
  const std::string unit =
      "Name: M\x81ller, J\x81rgen\r\nStra\xE1"
      "e: Hauptstra\xE1"
      "e 12\r\nOrt: D\x81sseldorf\r\n"
      "Telefon: 0211 123456\r\n\r\n";
  const kalmur::Marker field{bytes("Ort:"), 4};
  const kalmur::Marker second{bytes("Name:"), 5};
  // Position of the closing CR LF CR LF counted from 1, as find_marker returns it: offset size -
  // 4, plus 1.
  const std::size_t marker_pos = unit.size() - 3;
  kalmur::IndexRecord record{};
  for (auto _ : state) {
    kalmur::build_sort_key(record, bytes(unit), marker_pos, kalmur::KeyMarkers{&field, &second});
    benchmark::DoNotOptimize(record.key[0]);
  }
}
BENCHMARK(BM_BuildSortKeyTwoColumns);

void BM_BuildSortKeyFirstLine(benchmark::State& state) {
  const std::string unit =
      "Package: libstdc++6\nStatus: install ok installed\nPriority: optional\n\n";
  // The two-byte end marker starts at offset size - 2, hence size - 1 counted from 1.
  const std::size_t marker_pos = unit.size() - 1;
  kalmur::IndexRecord record{};
  for (auto _ : state) {
    kalmur::build_sort_key(record, bytes(unit), marker_pos, kalmur::KeyMarkers{});
    benchmark::DoNotOptimize(record.key[0]);
  }
}
BENCHMARK(BM_BuildSortKeyFirstLine);

}  // namespace

BENCHMARK_MAIN();
