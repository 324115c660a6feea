#include "io/messages.h"

#include <algorithm>

#include "io/progress.h"
#include "platform/console.h"
#include "platform/file_io.h"

namespace kalmur {
namespace {

// A message's entry in the table: where it goes and how it stands with its name, and its text.
struct MessageEntry {
  MessageForm form;
  std::string_view text;
};

// Each message: where it goes and how it stands with its name, and its code page 437 text.
// Code page 437: \x81 ü, \x84 ä, \x94 ö, \x99 Ö, \xE1 ß.
constexpr MessageEntry MESSAGES[MESSAGE_COUNT] = {
    {{false, Layout::ALONE},
     "Zuwenig Angaben\r\nDer Aufruf von KALMUR erfolgt:\r\n"
     "KALMUR <dateiname> <endekennung> <feldkennung>"},            // MSG_USAGE
    {{false, Layout::ALONE}, "\r\nLesen, Steuerdatei erstellen"},  // MSG_SCAN_PHASE
    {{false, Layout::ALONE}, "Sortieren"},                         // MSG_SORT_PHASE
    {{false, Layout::ALONE}, "Sortierte Datei schreiben"},         // MSG_WRITE_PHASE
    {{false, Layout::ALONE}, "Ausgabedatei: "},                    // MSG_OUTPUT_FILE
    {{false, Layout::ALONE}, "Datei nicht gefunden"},              // MSG_NOT_FOUND
    {{false, Layout::ALONE},
     "Maximale Anzahl Sortiereinheiten \x81"
     "berschritten!"},                                               // MSG_UNIT_LIMIT
    {{false, Layout::ALONE}, "Anzahl sortierter Text-Einheiten: "},  // MSG_UNIT_COUNT
    {{false, Layout::ALONE}, "*** KALMUR Version 1.2 *** \r\n"},     // MSG_BANNER
    {{false, Layout::ALONE},
     "Ung\x81ltige Endekennung oder zu gro\xE1"
     "e Sortiereinheit!\r\nProgramm abgebrochen!"},  // MSG_UNIT_TOO_LARGE
    {{false, Layout::WITH_NAME},
     "Datei kann nicht ge\x94"
     "ffnet werden: "},                                                  // MSG_OPEN_FAILED
    {{false, Layout::WITH_NAME}, "Datei kann nicht angelegt werden: "},  // MSG_CREATE_FAILED
    {{false, Layout::WITH_NAME}, "Fehler beim Lesen der Datei: "},       // MSG_READ_FAILED
    {{false, Layout::WITH_NAME}, "Fehler beim Schreiben der Datei: "},   // MSG_WRITE_FAILED
    {{false, Layout::WITH_NAME},
     "Ausgabedatei kann nicht angelegt werden: "},           // MSG_OUTPUT_NOT_MADE
    {{false, Layout::ALONE}, "Nicht gen\x81gend Speicher"},  // MSG_OUT_OF_MEMORY
    {{false, Layout::WITH_NAME},
     "Eingabedatei und Ausgabedatei sind dieselbe Datei: "},  // MSG_OUTPUT_IS_INPUT
    {{false, Layout::WITH_NAME},
     "Eingabedatei ist die Steuerdatei: "},                    // MSG_INPUT_IS_CONTROL_FILE
    {{false, Layout::WITH_NAME}, "Steuerdatei fehlerhaft: "},  // MSG_CONTROL_FILE_DAMAGED
    {{false, Layout::ALONE}, "Daten ohne Endekennung wurden nicht sortiert!"},  // MSG_DATA_LEFT_OUT
    {{false, Layout::WITH_NAME},
     "Steuerdatei ist keine gew\x94hnliche Datei: "},  // MSG_CONTROL_NOT_REGULAR
    {{false, Layout::WITH_NAME},
     "Ausgabedatei ist die Steuerdatei: "},  // MSG_OUTPUT_IS_CONTROL_FILE
    {{false, Layout::WITH_NAME},
     "Eingabedatei wurde w\x84hrend des Laufs ver\x84ndert: "},            // MSG_INPUT_CHANGED
    {{false, Layout::WITH_NAME}, "Datei kann nicht gesperrt werden: "},    // MSG_LOCK_FAILED
    {{true, Layout::ALONE}, "Fehler beim Schreiben der Standardausgabe"},  // MSG_REPORT_FAILED
    {{false, Layout::ALONE},
     "Sortiert die Sortiereinheiten einer Textdatei nach einem Schl\x81ssel.\r\n"
     "\r\n"
     "KALMUR [--no-limits] [--din[=...]] [--] <dateiname> <endekennung>\r\n"
     "       [<feldkennung> [<zweite feldkennung>]]\r\n"
     "\r\n"
     "  dateiname           die Eingabedatei\r\n"
     "  endekennung         beendet jede Sortiereinheit, z. B. \\r\\n\\r\\n (Leerzeile)\r\n"
     "  feldkennung         Schl\x81ssel ist der Rest der Zeile nach dieser Kennung;\r\n"
     "                      ohne sie die erste Zeile der Sortiereinheit\r\n"
     "  zweite feldkennung  eine zweite Schl\x81sselspalte ab Byte 27\r\n"
     "  --no-limits         ohne die Grenzen von 960 Sortiereinheiten und 61440 Bytes\r\n"
     "                      je Sortiereinheit; Eingabedaten bis 2147483647 Bytes;\r\n"
     "                      eine Zwischendatei im aktuellen Verzeichnis mit etwa\r\n"
     "                      64 Bytes je Sortiereinheit und den Bytes kurzer\r\n"
     "                      Sortiereinheiten\r\n"
     "  --din[=437|=1252|=utf-8]\r\n"
     "                      deutsche Ordnung nach DIN 5007 (\x8E wie A, \xE1 wie SS, gro\xE1\r\n"
     "                      und klein gleich) in Codepage 437, Windows-1252, UTF-8;\r\n"
     "                      ohne Wert geraten: UTF-8 oder Codepage 437\r\n"
     "  --                  beendet die Optionen; danach ist jede Angabe ein\r\n"
     "                      Dateiname oder Kennung, auch wenn sie mit -- beginnt\r\n"
     "\r\n"
     "Die Optionen d\x81rfen \x81"
     "berall vor einem -- stehen, auch hinter dem Dateinamen.\r\n"
     "\r\n"
     "Schreibweise der Kennungen: \\\\ \\f \\n \\r \\t f\x81r Steuerzeichen, \\xHH f\x81r\r\n"
     "ein Byte in zwei Hexadezimalziffern.\r\n"
     "\r\n"
     "Der Lauf \x84ndert auf der Platte: die Endekennung wird an die Eingabedatei\r\n"
     "angeh\x84ngt, wenn ihre Daten nicht mit ihr enden; die Steuerdatei KALMUR.CTL\r\n"
     "entsteht im aktuellen Verzeichnis; die Ausgabedatei liegt neben der\r\n"
     "Eingabedatei, ihr Name ist das letzte Pfadelement der Eingabedatei bis zu\r\n"
     "seinem ersten Punkt, in Gro\xE1"
     "buchstaben, mit .SRT (alt.dir/brief.txt ergibt\r\n"
     "alt.dir/BRIEF.SRT); sie ersetzt eine fr\x81here erst, wenn sie vollst\x84ndig ist.\r\n"
     "\r\n"
     "Exit-Status: 0 alles sortiert, 1 Daten blieben unsortiert, 2 abgebrochen."},  // MSG_HELP
    {{false, Layout::WITH_NAME}, "Zu viele offene Dateien: "},  // MSG_TOO_MANY_FILES
    {{false, Layout::WITH_NAME},
     "Steuerdatei geh\x94rt einem anderen Benutzer: "},  // MSG_CONTROL_FOREIGN
    {{false, Layout::WITH_NAME},
     "Steuerdatei ist f\x81r andere Benutzer lesbar: "},  // MSG_CONTROL_READABLE
    {{true, Layout::AFTER_NAME},
     "Steuerdatei eines anderen Benutzers; KALMUR bitte in einem eigenen Verzeichnis aufrufen"},  // MSG_RUN_IN_OWN_DIRECTORY
    {{true, Layout::AFTER_NAME},
     "Standardausgabe f\x81hrt in diese Datei des Laufs"},  // MSG_STDOUT_IS_RUN_FILE
    {{false, Layout::WITH_NAME},
     "Standardfehlerausgabe f\x81hrt in eine Datei des Laufs: "},  // MSG_STDERR_IS_RUN_FILE
    {{true, Layout::AFTER_NAME},
     "Ausgabedatei \x81"
     "bersteht einen Absturz vielleicht nicht"},  // MSG_NOT_DURABLE
    {{true, Layout::WITH_NAME},
     "Unbekannte Option (Hilfe: KALMUR --help): "},  // MSG_UNKNOWN_OPTION
    {{true, Layout::AFTER_NAME},
     "Warnung: Daten hinter der 960. Sortiereinheit blieben unsortiert; mit der Option "
     "--no-limits, die \x81"
     "berall vor einem -- stehen darf, sortiert KALMUR beliebig viele"},  // MSG_WARN_UNIT_LIMIT
    {{true, Layout::ALONE},
     "Hinweis: mit --no-limits sortiert KALMUR Sortiereinheiten jeder L\x84nge"},  // MSG_HINT_UNIT_SIZE
    {{true, Layout::ALONE},
     "Warnung: die Endekennung kommt in den Daten nicht vor, wohl vertippt; die Eingabedatei "
     "bleibt, wie sie war"},  // MSG_HINT_MISTYPED
    {{false, Layout::WITH_NAME},
     "Eingabedatei mit Endekennung gr\x94\xE1"
     "er als 2147483647 Bytes: "},  // MSG_INPUT_TOO_LARGE
    {{true, Layout::AFTER_NAME},
     "warte auf die Sperre der Steuerdatei, die ein anderer Prozess h\x84lt"},  // MSG_WAITING_FOR_CONTROL
    {{true, Layout::AFTER_NAME},
     "warte auf die Sperre der Eingabedatei, die ein anderer Prozess h\x84lt"},  // MSG_WAITING_FOR_INPUT
    {{false, Layout::WITH_NAME},
     "Steuerdatei hat weitere Namen (harte Verweise): "},  // MSG_CONTROL_LINKED
    {{false, Layout::WITH_NAME},
     "Steuerdatei wurde w\x84hrend des Laufs ersetzt: "},        // MSG_CONTROL_REPLACED
    {{true, Layout::AFTER_NAME}, "keine gew\x94hnliche Datei"},  // MSG_REASON_NOT_REGULAR
    {{true, Layout::AFTER_NAME},
     "schreibgesch\x81tzt: kein Schreibrecht f\x81r irgendwen"},  // MSG_REASON_WRITE_PROTECTED
    {{true, Layout::AFTER_NAME},
     "Datei eines Dateisystems des Kernels, keine Daten"},            // MSG_REASON_KERNEL_FILE
    {{true, Layout::AFTER_NAME}, "Verweis eines anderen Benutzers"},  // MSG_REASON_FOREIGN_LINK
    {{true, Layout::AFTER_NAME},
     "Verweis ins Leere: er w\x81rde bestimmen, wo eine Datei entsteht"},  // MSG_REASON_DANGLING_LINK
    {{true, Layout::AFTER_NAME},
     "Datei eines anderen Benutzers in einem gemeinsamen Verzeichnis"},  // MSG_REASON_FOREIGN_FILE
    {{true, Layout::AFTER_NAME},
     "dieselbe Datei unter zwei Namen des Laufs"},  // MSG_REASON_SAME_FILE
    {{true, Layout::AFTER_NAME},
     "ein anderer Prozess hat die Datei w\x84hrend des Laufs ge\x84ndert"},  // MSG_REASON_CHANGED
    {{true, Layout::AFTER_NAME}, "Datei mit weiteren Namen (harte Verweise)"},  // MSG_REASON_LINKED
    {{true, Layout::AFTER_NAME},
     "zu gro\xE1 f\x81r die 32-Bit-Versatzangaben der Steuerdatei"},  // MSG_REASON_TOO_LARGE
    {{true, Layout::AFTER_NAME},
     "Verweis in einem Verzeichnis, in das andere Benutzer Verweise legen k\x94nnen"},  // MSG_REASON_LINK_IN_SHARED
    {{true, Layout::ALONE},
     "Aufruf: KALMUR [--no-limits] [--din[=...]] [--] <dateiname> <endekennung> [<feldkennung> "
     "[<zweite feldkennung>]]; die Optionen --no-limits, --din, --help und --version d\x81rfen "
     "\x81"
     "berall vor einem -- stehen, das sie beendet"},  // MSG_USAGE_LINE
    {{true, Layout::AFTER_NAME},
     "Warnung: die Endekennung besteht nur aus n, r und t; hat die Shell einen Backslash "
     "verschluckt? Endekennung: "},  // MSG_WARN_BACKSLASH
    {{true, Layout::AFTER_NAME},
     "Warnung: keine Sortiereinheit enth\x84lt die Feldkennung, diese Schl\x81sselspalte "
     "l\x84sst die Reihenfolge der Eingabe: "},  // MSG_WARN_FIELD_NOWHERE
    {{true, Layout::AFTER_NAME},
     "Warnung: die Endekennung kommt in den Daten nicht vor, wohl vertippt: "},  // MSG_WARN_MISTYPED
    {{true, Layout::AFTER_NAME},
     "Warnung: die Feldkennung sieht aus wie eine Option, ist aber keine (Optionen: "
     "--no-limits, --din, --help, --version): "},  // MSG_WARN_OPTION_AS_FIELD
    {{false, Layout::ALONE},
     "; die angeh\x84ngte Endekennung nimmt zur\x81"
     "ck: "},  // MSG_UNDO_APPEND
    {{true, Layout::AFTER_NAME},
     "von einem anderen Programm ge\x94"
     "ffnet"},                             // MSG_REASON_IN_USE
    {{true, Layout::ALONE}, "Lesen"},      // MSG_PROGRESS_READING
    {{true, Layout::ALONE}, "Sortieren"},  // MSG_PROGRESS_SORTING
    {{true, Layout::ALONE}, "Schreiben"},  // MSG_PROGRESS_WRITING
    {{true, Layout::AFTER_NAME},
     "Hinweis: --din ordnet die Schl\x81ssel nach DIN 5007 in der Kodierung "},  // MSG_DIN_ENCODING
    {{false, Layout::ALONE},
     "; L\x84nge der Daten vor der angeh\x84ngten Endekennung: "},  // MSG_UNDO_LENGTH
};

// Unicode code points of the code page 437 bytes 0x80 to 0xFF.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Room for the longest table text in UTF-8, at most three bytes for each of its bytes.
inline constexpr std::size_t CONVERTED_SIZE = 4096;

// Room for a name as it is shown: longer names are cut, as no path that the system takes is that
// long (PATH_MAX on Linux).
inline constexpr std::size_t SHOWN_NAME_SIZE = 4096;

// name as a line shows it: in the console's characters (on Windows code page 437, '?' for each
// character that it lacks), and every control byte (below 0x20, and 0x7F) as '?', as ls shows
// names on a terminal, so that a name that another user chose cannot move the cursor, clear the
// screen or begin a forged line; every other byte as it is. Stored in shown (SHOWN_NAME_SIZE
// bytes) where it differs from name.
std::string_view shown_name(std::string_view name, char* shown) {
  name = platform::name_for_console(name, shown, SHOWN_NAME_SIZE);
  const auto is_control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  const std::size_t length = std::min(name.size(), SHOWN_NAME_SIZE);
  if (std::none_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), is_control)) {
    return name.substr(0, length);
  }
  for (std::size_t i = 0; i < length; ++i) shown[i] = is_control(name[i]) ? '?' : name[i];
  return {shown, length};
}

// Until choose_message_encoding sets them, both flags are false and table text goes out as its
// code page 437 bytes. There is one for each stream, since one may be redirected while the other
// is still a terminal.
bool speak_utf8 = false;
bool errors_in_utf8 = false;
// Set by a failed write in write_line and not cleared here, so one lost line is still known at the
// end of the run.
bool report_broken = false;

// The table text in UTF-8 with each CR LF as LF; the result's length.
std::size_t convert_to_utf8(std::string_view text, char* converted) {
  std::size_t length = 0;
  // A character takes at most three bytes, so the loop goes on only while three more fit: the last
  // start is at length 4093, which fills the buffer to exactly 4096. A longer text would be cut
  // between characters, not inside one.
  for (std::size_t i = 0; i < text.size() && length + 3 <= CONVERTED_SIZE; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Only the CR is skipped; the LF is copied by the next round. A CR without a LF behind it is
    // kept.
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (byte < 0x80) {
      converted[length++] = static_cast<char>(byte);
      continue;
    }
    // Bytes from 0x80 up are looked up by their distance from 0x80: \x81 reads entry 1, which is
    // 0x00FC (ü).
    const char16_t code = CP437_HIGH[byte - 0x80];
    // Code points below 0x800 take two bytes: 0x00FC gives 0xC3 here and 0xBC from the shared last
    // step.
    if (code < 0x800) {
      converted[length++] = static_cast<char>(0xC0 | (code >> 6));
    } else {
      // The others take three bytes: 0x2500 gives 0xE2 and 0x94 here, then 0x80 from the last
      // step. No entry of the table needs a fourth byte, as its type is 16 bits wide.
      converted[length++] = static_cast<char>(0xE0 | (code >> 12));
      converted[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    // The last six bits close both the two-byte and the three-byte form.
    converted[length++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  return length;
}

// Writes table text (converted where the terminal asks for it), then name, then a line end.
void write_line(std::string_view table_text, std::string_view raw_name) {
  char converted[CONVERTED_SIZE];
  char shown[SHOWN_NAME_SIZE];
  const std::string_view name = shown_name(raw_name, shown);
  platform::ConsolePiece pieces[3] = {
      {table_text.data(), table_text.size()}, {name.data(), name.size()}, {"\n", 1}};
  if (speak_utf8) pieces[0] = {converted, convert_to_utf8(table_text, converted)};
  clear_progress_for_line();
  if (!platform::write_console(pieces, 3)) report_broken = true;
  redraw_progress();
}

// Writes table text (converted where standard error asks for it), then name, then a line end, to
// standard error; what does not go out there has nowhere else to go.
void write_error_line(std::string_view table_text, std::string_view raw_name) {
  char converted[CONVERTED_SIZE];
  char shown[SHOWN_NAME_SIZE];
  const std::string_view name = shown_name(raw_name, shown);
  std::string_view text = table_text;
  if (errors_in_utf8) text = {converted, convert_to_utf8(table_text, converted)};
  clear_progress_for_line();
  platform::write_error_console(text.data(), text.size());
  platform::write_error_console(name.data(), name.size());
  platform::write_error_console("\n", 1);
  redraw_progress();
}

// Writes "kalmur: ", name, ": ", table_text, value, tail_text, tail_value and a line end to
// standard error, in one write; the table's texts in the encoding that standard error itself
// calls for, the name and the values as they are shown.
void write_after_name(std::string_view table_text, std::string_view raw_name,
                      std::string_view raw_value = {}, std::string_view tail_text = {},
                      std::string_view raw_tail_value = {}) {
  static constexpr std::string_view PREFIX = "kalmur: ";
  char line[PREFIX.size() + 3 * SHOWN_NAME_SIZE + 2 + 2 * CONVERTED_SIZE + 1];
  std::size_t length = PREFIX.copy(line, PREFIX.size());
  const auto add_shown = [&](std::string_view raw) {
    char shown[SHOWN_NAME_SIZE];
    const std::string_view text = shown_name(raw, shown);
    length += text.copy(line + length, text.size());
  };
  const auto add_table_text = [&](std::string_view text) {
    length += errors_in_utf8 ? convert_to_utf8(text, line + length)
                             : text.copy(line + length, text.size());
  };
  add_shown(raw_name);
  line[length++] = ':';
  line[length++] = ' ';
  add_table_text(table_text);
  add_shown(raw_value);
  add_table_text(tail_text);
  add_shown(raw_tail_value);
  line[length++] = '\n';
  clear_progress_for_line();
  platform::write_error_console(line, length);
  redraw_progress();
}

}  // namespace

std::string_view message_text(MessageNumber number) { return MESSAGES[number].text; }

#ifdef KALMUR_FAULT_SEAM
MessageForm message_form(MessageNumber number) { return MESSAGES[number].form; }
#endif

void say(MessageNumber number, std::string_view name, std::string_view value,
         std::optional<MessageNumber> tail, std::string_view tail_value) {
  const MessageEntry& entry = MESSAGES[number];
  const std::string_view shown_with = entry.form.layout == Layout::WITH_NAME ? name : "";
  if (entry.form.layout == Layout::AFTER_NAME) {
    write_after_name(entry.text, name, value, tail ? MESSAGES[*tail].text : "", tail_value);
  } else if (entry.form.to_errors) {
    write_error_line(entry.text, shown_with);
  } else {
    write_line(entry.text, shown_with);
  }
}

// Asks about the two streams separately. Lines written before this call are not converted.
void choose_message_encoding() {
  speak_utf8 = platform::console_speaks_utf8(platform::STANDARD_OUTPUT);
  errors_in_utf8 = platform::console_speaks_utf8(platform::STANDARD_ERROR);
}

std::string_view decimal_text(std::uint64_t value, char (&digits)[DECIMAL_SIZE]) {
  std::size_t first = DECIMAL_SIZE;
  do {
    digits[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  return {digits + first, DECIMAL_SIZE - first};
}

// The text is passed in the place of the name, so it is written as it stands, with neither
// conversion nor a change to its line ends.
void print_text(std::string_view text) { write_line({}, text); }

bool report_failed() { return report_broken; }

void print_error_reason(std::string_view raw_name, int error) {
  static constexpr std::string_view PREFIX = "kalmur: ";
  char shown[SHOWN_NAME_SIZE];
  const std::string_view name = shown_name(raw_name, shown);
  char text[256];
  platform::describe_system_error(error, text, sizeof text);
  char line[PREFIX.size() + SHOWN_NAME_SIZE + 2 + sizeof text + 1];
  std::size_t length = PREFIX.copy(line, PREFIX.size());
  length += name.copy(line + length, name.size());
  line[length++] = ':';
  line[length++] = ' ';
  for (const char* at = text; *at != 0; ++at) line[length++] = *at;
  line[length++] = '\n';
  clear_progress_for_line();
  platform::write_error_console(line, length);
  redraw_progress();
}

}  // namespace kalmur
