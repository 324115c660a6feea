#pragma once
// Helpers for tests of the real kalmur binary: what a run prints, the control file's records, and
// what lies on disk after a run.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kalmur::testing {

// The control file, in the directory the program runs in.
inline const std::string CTL = "KALMUR.CTL";

// The decoded end marker of units that end with an empty line.
inline const std::string CRLF2 = "\r\n\r\n";

// Standard output of the banner and the empty line after it.
inline const std::string BANNER = "*** KALMUR Version 1.2 *** \r\n\n";

// Standard output of the scan phase's heading.
inline const std::string SCAN_PHASE = "\r\nLesen, Steuerdatei erstellen\n";

// Whole standard output of the refusals and stops that name no file of the call.
inline const std::string NOT_FOUND_OUTPUT = BANNER + "Datei nicht gefunden\n";
inline const std::string USAGE_OUTPUT =
    BANNER +
    "Zuwenig Angaben\r\nDer Aufruf von KALMUR erfolgt:\r\nKALMUR <dateiname> <endekennung> "
    "<feldkennung>\n";
inline const std::string TOO_LARGE_OUTPUT = BANNER + SCAN_PHASE +
                                            "Ung\x81ltige Endekennung oder zu gro\xE1"
                                            "e Sortiereinheit!\r\nProgramm abgebrochen!\n";
inline const std::string NOT_REGULAR_OUTPUT =
    BANNER + "Steuerdatei ist keine gew\x94hnliche Datei: KALMUR.CTL\n";
inline const std::string INPUT_IS_CONTROL_OUTPUT =
    BANNER + "Eingabedatei ist die Steuerdatei: KALMUR.CTL\n";

// Lines on standard error after a unit too large: the one that names --no-limits, and the hint
// about a mistyped end marker.
inline const std::string HINT_UNIT_SIZE =
    "Hinweis: mit --no-limits sortiert KALMUR Sortiereinheiten jeder L\x84nge\n";
inline const std::string MISTYPED_HINT =
    "Warnung: die Endekennung kommt in den Daten nicht vor, wohl vertippt; die Eingabedatei "
    "bleibt, wie sie war\n";

// The warnings after the report of a complete run on the input file: data left out at the unit
// limit; an end marker that the data did not hold (marker as typed), with the command that cuts
// the input back to input_length bytes; a marker of the letters n, r and t alone, with that
// command where the run appended it (input_length 0: it did not); a field marker that no unit holds
// or that looks like an option.
inline std::string unit_limit_warning(const std::string& file) {
  return "kalmur: " + file +
         ": Warnung: Daten hinter der 960. Sortiereinheit blieben unsortiert; mit der Option "
         "--no-limits, die \x81"
         "berall vor einem -- stehen darf, sortiert KALMUR beliebig viele\n";
}
inline std::string undo_text(const std::string& file, std::uint64_t input_length) {
  return "; die angeh\x84ngte Endekennung nimmt zur\x81"
         "ck: truncate -s " +
         std::to_string(input_length) + " -- '" + file + "'";
}
inline std::string mistyped_warning(const std::string& file, const std::string& marker,
                                    std::uint64_t input_length) {
  return "kalmur: " + file + ": Warnung: die Endekennung kommt in den Daten nicht vor, wohl " +
         "vertippt: " + marker + undo_text(file, input_length) + "\n";
}
inline std::string backslash_warning(const std::string& file, const std::string& marker,
                                     std::uint64_t input_length) {
  return "kalmur: " + file +
         ": Warnung: die Endekennung besteht nur aus n, r und t; hat die Shell einen Backslash "
         "verschluckt? Endekennung: " +
         marker + (input_length > 0 ? undo_text(file, input_length) : "") + "\n";
}
inline std::string field_nowhere_warning(const std::string& file, const std::string& field) {
  return "kalmur: " + file +
         ": Warnung: keine Sortiereinheit enth\x84lt die Feldkennung, diese Schl\x81sselspalte "
         "l\x84sst die Reihenfolge der Eingabe: " +
         field + "\n";
}
inline std::string option_as_field_warning(const std::string& file, const std::string& field) {
  return "kalmur: " + file +
         ": Warnung: die Feldkennung sieht aus wie eine Option, ist aber keine (Optionen: "
         "--no-limits, --din, --help, --version): " +
         field + "\n";
}

// The line on standard error after every usage stop.
inline const std::string USAGE_LINE =
    "Aufruf: KALMUR [--no-limits] [--din[=...]] [--] <dateiname> <endekennung> [<feldkennung> "
    "[<zweite "
    "feldkennung>]]; die Optionen --no-limits, --din, --help und --version d\x81rfen \x81"
    "berall vor einem -- stehen, das sie beendet\n";

// The line on standard error that gives a stop's reason, and the reasons of refusals.
inline std::string reason_line(const std::string& name, const std::string& reason) {
  return "kalmur: " + name + ": " + reason + "\n";
}
inline const std::string NOT_REGULAR_REASON = "keine gew\x94hnliche Datei";
inline const std::string WRITE_PROTECTED_REASON =
    "schreibgesch\x81tzt: kein Schreibrecht f\x81r irgendwen";
inline const std::string FOREIGN_LINK_REASON = "Verweis eines anderen Benutzers";
inline const std::string FOREIGN_FILE_REASON =
    "Datei eines anderen Benutzers in einem gemeinsamen Verzeichnis";
inline const std::string DANGLING_LINK_REASON =
    "Verweis ins Leere: er w\x81rde bestimmen, wo eine Datei entsteht";
inline const std::string SAME_FILE_REASON = "dieselbe Datei unter zwei Namen des Laufs";
inline const std::string KERNEL_FILE_REASON = "Datei eines Dateisystems des Kernels, keine Daten";

// Messages that the name of a file follows.
inline const std::string WRITE_FAILED = "Fehler beim Schreiben der Datei: ";
inline const std::string CANNOT_CREATE_OUTPUT = "Ausgabedatei kann nicht angelegt werden: ";
inline const std::string OUTPUT_IS_INPUT = "Eingabedatei und Ausgabedatei sind dieselbe Datei: ";

// The line that a complete run's report has after the scan phase's heading.
enum class ScanLine {
  NONE,
  UNIT_LIMIT,     // the unit limit was reached
  DATA_LEFT_OUT,  // data behind the last end marker is in no unit
};

// Standard output of a complete run with unit_count units into output_name.
std::string complete_run_output(std::uint32_t unit_count, const std::string& output_name,
                                ScanLine scan_line = ScanLine::NONE);

// The model of the key rule and the order, written independently of the program's code.
// The key of a unit by its definition: the rest of the line after the first occurrence of field
// that lies wholly within the unit's first marker_position bytes (all 0xFF without one), at most
// 55 bytes, up to CR or LF and the end marker, 'a' to 'z' in capitals. An empty field gives the
// unit's first line.
std::string model_key(const std::string& unit, std::size_t marker_position,
                      const std::string& field);

// A unit of the model: where it lies and its key.
struct ModelUnit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string key;
};

// The units of data in their sorted order: by key as unsigned bytes, equal keys in input order.
// Data behind the last end marker is in no unit.
std::vector<ModelUnit> model_sort(const std::string& data, const std::string& end_marker,
                                  const std::string& field);

// One record of KALMUR.CTL as the test reads it, independently of the program's own code.
struct CtlRecord {
  std::string key;  // bytes before the terminator
  std::int32_t start = 0;
  std::int32_t end = 0;
};

// The records of a control file's bytes; fails the test when the size is no multiple of 64.
std::vector<CtlRecord> parse_control_file(const std::string& bytes);

// Checks a control file after a complete run: keys in ascending unsigned byte order, and each
// record's offsets describe a unit of input that ends with end_marker; and checks that output is
// exactly those units in record order.
void expect_sorted_run(const std::string& input, const std::string& end_marker,
                       const std::vector<CtlRecord>& records, const std::string& output);

// The last line of a run's output, without its line end.
std::string last_line(const std::string& output);

// bytes for a message: printable ASCII as it is, every other byte (and the backslash) as \xHH;
// cut after limit bytes, with the whole size said.
std::string printable(const std::string& bytes, std::size_t limit = 120);

// Entries under a directory by their paths relative to it, each with a description.
using Tree = std::map<std::string, std::string>;

// How tree_contents describes what is no regular file.
inline const std::string DIRECTORY = "<directory>";
inline const std::string FIFO = "<fifo>";
std::string link_to(const std::string& target);  // "<link to TARGET>"

// Every entry under root, links not followed: a regular file's bytes, DIRECTORY, FIFO,
// link_to(its text), or "<other>". FIFOs and devices are never opened.
Tree tree_contents(const std::filesystem::path& root);

// The permission bits of every entry under root, links not followed, in octal ("0644").
Tree tree_modes(const std::filesystem::path& root);

// The status of root (".") and of every entry under it, links not followed: kind and permission
// bits, file number, link count, size, modification and change time.
Tree tree_stamps(const std::filesystem::path& root);

// True when path's last part is an unfinished output, KALMUR-*.TMP.
bool is_unfinished_output(const std::filesystem::path& path);

// Every unfinished output below root; entries that cannot be read are passed over.
std::vector<std::filesystem::path> unfinished_outputs(const std::filesystem::path& root);

// The bytes of the unfinished output that the process pid holds open in directory, named or not
// yet named (a file without a name shows in /proc as "#<number> (deleted)"); "<none>" when it
// holds none there.
std::string unfinished_output_of(int pid, const std::filesystem::path& directory);

// The seam operations that a complete run of the fault binary does with args, its mode's switches
// (each ending in a comma) before "count"; 0 where the run does not end well.
unsigned long count_operations(const std::vector<std::string>& args,
                               const std::string& switches = "");

}  // namespace kalmur::testing
