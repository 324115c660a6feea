/*
 * Gives the command-line tests their expectations and their view of what a run left behind. A
 * small model sorts the input on its own and the expected console text is built from the unit
 * count, while a control file is parsed into records that are then checked against the input and
 * the output. Directory trees are turned into maps from relative name to text, so that two
 * snapshots can be compared as a whole. Other helpers find unfinished output, even in a running
 * process, and count the operations that the fault binary reports.
 */
#include "cli/cli_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;

// Puts the number together byte by byte, so the host's byte order plays no part; the bytes 00 F0
// 00 00 give 61,440. The cast to unsigned char keeps bytes from 0x80 on from being sign-extended
// over the higher ones. The caller sees to it that four bytes stand at the position.
std::int32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

// Tests that b does not sort before a, which also accepts equal keys. The bytes are compared as
// unsigned, since a signed char would put 0xFF before the letters.
bool key_less_or_equal(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
           return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
         }) == false;
}

// Calls visit(path, name) for every entry under root, links not followed; name is the path
// relative to root.
template <typename Visit>
void each_entry(const fs::path& root, Visit visit) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    visit(it->path(), it->path().lexically_relative(root).string());
  }
}

}  // namespace

// marker_position counts from 1, so the marker's index in unit is one less. With the unit "K=ab#",
// the field "K=" and the position 5, the key is taken from the indexes 2 and 3 and becomes "AB". A
// unit without the field before its marker gets 55 bytes of 0xFF, which sort behind ordinary text.
std::string model_key(const std::string& unit, std::size_t marker_position,
                      const std::string& field) {
  const std::size_t found = unit.find(field);
  if (found == std::string::npos || found + field.size() > marker_position) {
    return std::string(55, '\xFF');
  }
  std::string key;
  for (std::size_t at = found + field.size(); at < marker_position - 1 && key.size() < 55; ++at) {
    char byte = unit[at];
    if (byte == '\r' || byte == '\n') break;
    // Only the ASCII letters are folded; bytes from 0x80 on stay as they are, whatever the locale.
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    key += byte;
  }
  return key;
}

std::vector<ModelUnit> model_sort(const std::string& data, const std::string& end_marker,
                                  const std::string& field) {
  std::vector<ModelUnit> units;
  std::size_t start = 0;
  // Each search starts right behind the last marker, so "a#b#c" with the marker "#" gives the
  // units "a#" and "b#", and "c" belongs to none. The marker must not be empty: the search would
  // find it at start again and never move on.
  for (std::size_t at; (at = data.find(end_marker, start)) != std::string::npos;) {
    const std::string unit = data.substr(start, at + end_marker.size() - start);
    units.push_back({start, at + end_marker.size(), model_key(unit, at - start + 1, field)});
    start = at + end_marker.size();
  }
  // std::string compares its bytes as unsigned char.
  std::stable_sort(units.begin(), units.end(),
                   [](const ModelUnit& a, const ModelUnit& b) { return a.key < b.key; });
  return units;
}

std::string complete_run_output(std::uint32_t unit_count, const std::string& output_name,
                                ScanLine scan_line) {
  std::string out = BANNER + SCAN_PHASE;
  if (scan_line == ScanLine::UNIT_LIMIT) {
    // The literal is split because a hex escape takes in every hex digit that follows it: the b of
    // the next word would become part of the escape.
    out +=
        "Maximale Anzahl Sortiereinheiten \x81"
        "berschritten!\n";
  }
  if (scan_line == ScanLine::DATA_LEFT_OUT)
    out += "Daten ohne Endekennung wurden nicht sortiert!\n";
  out += "Sortieren\nSortierte Datei schreiben\nAnzahl sortierter Text-Einheiten: \n";
  out += std::to_string(unit_count) + "\nAusgabedatei: \n" + output_name + "\n";
  return out;
}

std::vector<CtlRecord> parse_control_file(const std::string& bytes) {
  std::vector<CtlRecord> records;
  EXPECT_EQ(bytes.size() % 64, 0u);
  for (std::size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    CtlRecord record;
    // The search is not bounded by the record. A terminator found in a later record, or none at
    // all (npos), fails the check below, and the minimum then cuts the key at its 56 bytes.
    const std::size_t terminator = bytes.find('\0', at);
    EXPECT_LT(terminator, at + 56) << "key without terminator in record " << at / 64;
    record.key = bytes.substr(at, std::min(terminator, at + 56) - at);
    record.start = le32(bytes, at + 56);
    record.end = le32(bytes, at + 60);
    records.push_back(record);
  }
  return records;
}

// An ASSERT that fails leaves only this function, so the caller goes on. The range checks must
// stand before the substr calls: a negative start would turn into a huge index, and a unit shorter
// than the marker would make the subtraction of the sizes wrap.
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
  // Compared as a bool, so that a mismatch does not print both contents in full.
  EXPECT_TRUE(output == expected_output) << "output differs from the recorded units";
}

std::string last_line(const std::string& output) {
  std::string text = output;
  // Only one line feed is dropped: "a\nb\n" gives "b", but "a\n\n" gives an empty line.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::string printable(const std::string& bytes, std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped too, so an escape in the result cannot be mistaken for text that
    // stood in the input.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  if (bytes.size() > limit) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

std::string link_to(const std::string& target) { return "<link to " + target + ">"; }

Tree tree_contents(const fs::path& root) {
  Tree tree;
  each_entry(root, [&](const fs::path& path, const std::string& name) {
    // symlink_status does not follow links, so a link is noted by its target, even a dangling one.
    // A FIFO is noted without being opened, as reading it could block the test.
    switch (fs::symlink_status(path).type()) {
      case fs::file_type::regular: tree[name] = read_file(path); break;
      case fs::file_type::directory: tree[name] = DIRECTORY; break;
      case fs::file_type::symlink: tree[name] = link_to(fs::read_symlink(path).string()); break;
      case fs::file_type::fifo: tree[name] = FIFO; break;
      default: tree[name] = "<other>"; break;
    }
  });
  return tree;
}

Tree tree_modes(const fs::path& root) {
  Tree tree;
  each_entry(root, [&](const fs::path& path, const std::string& name) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      tree[name] = "<lstat failed>";
      return;
    }
    char octal[16];
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky: a plain file may show "0644".
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    tree[name] = octal;
  });
  return tree;
}

Tree tree_stamps(const fs::path& root) {
  Tree tree;
  auto stamp = [&](const fs::path& path, const std::string& name) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      tree[name] = "<lstat failed>";
      return;
    }
    // Inode and change time reveal a file that was replaced by an equal copy or had its
    // modification time set back. The access time is left out, so merely reading a file does not
    // alter its stamp.
    tree[name] = "mode " + std::to_string(info.st_mode) + " ino " + std::to_string(info.st_ino) +
                 " links " + std::to_string(info.st_nlink) + " size " +
                 std::to_string(info.st_size) + " mtime " + std::to_string(info.st_mtim.tv_sec) +
                 "." + std::to_string(info.st_mtim.tv_nsec) + " ctime " +
                 std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
  };
  // The walk visits only what lies under root, so root is stamped by itself; an entry made and
  // removed again still shows in its times.
  stamp(root, ".");
  each_entry(root, stamp);
  return tree;
}

bool is_unfinished_output(const fs::path& path) {
  const std::string leaf = path.filename().string();
  return leaf.rfind("KALMUR-", 0) == 0 && leaf.size() >= 4 &&
         leaf.compare(leaf.size() - 4, 4, ".TMP") == 0;
}

std::vector<fs::path> unfinished_outputs(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code error;
  // With an error code the walk does not throw, for instance when a directory cannot be read; it
  // ends there and what was found so far is returned.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (is_unfinished_output(it->path())) found.push_back(it->path());
  }
  return found;
}

std::string unfinished_output_of(int pid, const fs::path& directory) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  // The links under /proc show resolved paths, so the directory must be resolved as well before
  // the two are compared.
  const fs::path canonical_directory = fs::canonical(directory, error);
  for (auto it = fs::directory_iterator(descriptors, error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    // A descriptor may be closed between the listing and the reading of its link. A code of its
    // own lets the loop skip that entry, where error would end the walk.
    std::error_code link_error;
    const std::string target = fs::read_symlink(it->path(), link_error).string();
    if (link_error) continue;
    const fs::path leaf = fs::path(target).filename();
    // Linux shows a file that was opened without a name as "#" and its inode number, followed by "
    // (deleted)", which is 10 characters long.
    const bool unnamed = leaf.string().rfind('#', 0) == 0 && target.size() > 10 &&
                         target.substr(target.size() - 10) == " (deleted)";
    if (fs::path(target).parent_path() != canonical_directory) continue;
    if (!unnamed && !is_unfinished_output(leaf)) continue;
    // Opening the link under /proc reaches the file even when it has no name, and reads from its
    // start without moving the process's own position.
    std::ifstream file(it->path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return "<none>";
}

unsigned long count_operations(const std::vector<std::string>& args, const std::string& switches) {
  std::vector<std::string> full{switches + "count"};
  full.insert(full.end(), args.begin(), args.end());
  const RunResult result = run_program(KALMUR_FAULT_BINARY, full);
  const auto at = result.errors.find("operations ");
  if (result.status != 0 || at == std::string::npos) return 0;
  // The number stands behind the 11 characters of "operations ", and stoul stops at the first
  // character that is no digit. A result of 0 also stands for a failed run or a missing report.
  return std::stoul(result.errors.substr(at + 11));
}

}  // namespace kalmur::testing
