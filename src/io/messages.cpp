#include "io/messages.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/file_io.h"

namespace kalmur {
namespace {

// Code page 437: \x81 ü, \x84 ä, \x94 ö, \x99 Ö, \xE1 ß.
constexpr std::string_view MESSAGES[MESSAGE_COUNT] = {
    "Zuwenig Angaben\r\nDer Aufruf von KALMUR erfolgt:\r\n"
    "KALMUR <dateiname> <endekennung> <feldkennung>",
    "\r\nLesen, Steuerdatei erstellen",
    "Sortieren",
    "Sortierte Datei schreiben",
    "Ausgabedatei: ",
    "Datei nicht gefunden",
    "Maximale Anzahl Sortiereinheiten \x81"
    "berschritten!",
    "Anzahl sortierter Text-Einheiten: ",
    "*** KALMUR Version 1.2 *** \r\n",
    "Ung\x81ltige Endekennung oder zu gro\xE1"
    "e Sortiereinheit!\r\nProgramm abgebrochen!",
    "Datei kann nicht ge\x94"
    "ffnet werden: ",
    "Datei kann nicht angelegt werden: ",
    "Fehler beim Lesen der Datei: ",
    "Fehler beim Schreiben der Datei: ",
    "Ausgabedatei kann nicht angelegt werden: ",
    "Nicht gen\x81gend Speicher",
    "Eingabedatei und Ausgabedatei sind dieselbe Datei: ",
    "Eingabedatei ist die Steuerdatei: ",
    "Steuerdatei fehlerhaft: ",
    "Daten ohne Endekennung wurden nicht sortiert!",
    "Steuerdatei ist keine gew\x94hnliche Datei: ",
    "Ausgabedatei ist die Steuerdatei: ",
    "Eingabedatei wurde w\x84hrend des Laufs ver\x84ndert: ",
    "Datei kann nicht gesperrt werden: ",
    "Fehler beim Schreiben der Standardausgabe",
    "Sortiert die Sortiereinheiten einer Textdatei nach einem Schl\x81ssel.\r\n"
    "\r\n"
    "KALMUR [--no-limits] [--] <dateiname> <endekennung>\r\n"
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
    "  --                  beendet die Optionen (Dateiname, der mit -- beginnt)\r\n"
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
    "Exit-Status: 0 alles sortiert, 1 Daten blieben unsortiert, 2 abgebrochen.",
    "Zu viele offene Dateien: ",
    "Steuerdatei geh\x94rt einem anderen Benutzer: ",
    "Steuerdatei ist f\x81r andere Benutzer lesbar: ",
    "Steuerdatei eines anderen Benutzers; KALMUR bitte in einem eigenen Verzeichnis aufrufen",
    "Standardausgabe f\x81hrt in diese Datei des Laufs",
    "Standardfehlerausgabe f\x81hrt in eine Datei des Laufs: ",
    "Ausgabedatei \x81"
    "bersteht einen Absturz vielleicht nicht",
    "Unbekannte Option (Hilfe: KALMUR --help): ",
    "Hinweis: mit --no-limits sortiert KALMUR beliebig viele Sortiereinheiten",
    "Hinweis: mit --no-limits sortiert KALMUR Sortiereinheiten jeder L\x84nge",
    "Warnung: die Endekennung kommt in den Daten nicht vor, wohl vertippt; "
    "L\x84nge der Eingabedatei ohne angeh\x84ngte Endekennung: ",
    "Eingabedatei mit Endekennung gr\x94\xE1"
    "er als 2147483647 Bytes: ",
    "warte auf die Sperre der Steuerdatei, die ein anderer Prozess h\x84lt",
    "warte auf die Sperre der Eingabedatei, die ein anderer Prozess h\x84lt",
    "Steuerdatei hat weitere Namen (harte Verweise): ",
    "Steuerdatei wurde w\x84hrend des Laufs ersetzt: ",
    "keine gew\x94hnliche Datei",
    "schreibgesch\x81tzt: kein Schreibrecht f\x81r irgendwen",
    "Datei eines Dateisystems des Kernels, keine Daten",
    "Verweis eines anderen Benutzers in einem gemeinsamen Verzeichnis",
    "Verweis ins Leere: er w\x81rde bestimmen, wo eine Datei entsteht",
    "Datei eines anderen Benutzers in einem gemeinsamen Verzeichnis",
    "dieselbe Datei unter zwei Namen des Laufs",
    "ein anderer Prozess hat die Datei w\x84hrend des Laufs ge\x84ndert",
    "Datei mit weiteren Namen (harte Verweise)",
    "zu gro\xE1 f\x81r die 32-Bit-Versatzangaben der Steuerdatei",
    "von einem anderen Programm ge\x94"
    "ffnet",
};

// Where each message goes and how it stands with its name, by number.
constexpr MessageForm FORMS[MESSAGE_COUNT] = {
    {false, Layout::ALONE},      // 0
    {false, Layout::ALONE},      // 1
    {false, Layout::ALONE},      // 2
    {false, Layout::ALONE},      // 3
    {false, Layout::ALONE},      // 4
    {false, Layout::ALONE},      // 5
    {false, Layout::ALONE},      // 6
    {false, Layout::ALONE},      // 7
    {false, Layout::ALONE},      // 8
    {false, Layout::ALONE},      // 9
    {false, Layout::WITH_NAME},  // 10
    {false, Layout::WITH_NAME},  // 11
    {false, Layout::WITH_NAME},  // 12
    {false, Layout::WITH_NAME},  // 13
    {false, Layout::WITH_NAME},  // 14
    {false, Layout::ALONE},      // 15
    {false, Layout::WITH_NAME},  // 16
    {false, Layout::WITH_NAME},  // 17
    {false, Layout::WITH_NAME},  // 18
    {false, Layout::ALONE},      // 19
    {false, Layout::WITH_NAME},  // 20
    {false, Layout::WITH_NAME},  // 21
    {false, Layout::WITH_NAME},  // 22
    {false, Layout::WITH_NAME},  // 23
    {true, Layout::ALONE},       // 24
    {false, Layout::ALONE},      // 25
    {false, Layout::WITH_NAME},  // 26
    {false, Layout::WITH_NAME},  // 27
    {false, Layout::WITH_NAME},  // 28
    {true, Layout::AFTER_NAME},  // 29
    {true, Layout::AFTER_NAME},  // 30
    {false, Layout::WITH_NAME},  // 31
    {true, Layout::AFTER_NAME},  // 32
    {true, Layout::WITH_NAME},   // 33
    {true, Layout::ALONE},       // 34
    {true, Layout::ALONE},       // 35
    {true, Layout::WITH_NAME},   // 36
    {false, Layout::WITH_NAME},  // 37
    {true, Layout::AFTER_NAME},  // 38
    {true, Layout::AFTER_NAME},  // 39
    {false, Layout::WITH_NAME},  // 40
    {false, Layout::WITH_NAME},  // 41
    {true, Layout::AFTER_NAME},  // 42
    {true, Layout::AFTER_NAME},  // 43
    {true, Layout::AFTER_NAME},  // 44
    {true, Layout::AFTER_NAME},  // 45
    {true, Layout::AFTER_NAME},  // 46
    {true, Layout::AFTER_NAME},  // 47
    {true, Layout::AFTER_NAME},  // 48
    {true, Layout::AFTER_NAME},  // 49
    {true, Layout::AFTER_NAME},  // 50
    {true, Layout::AFTER_NAME},  // 51
    {true, Layout::AFTER_NAME},  // 52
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

// Room for a name as it is shown: longer names are cut, as no file name is that long.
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
  if (std::none_of(name.begin(), name.end(), is_control)) return name;
  const std::size_t length = std::min(name.size(), SHOWN_NAME_SIZE);
  for (std::size_t i = 0; i < length; ++i) shown[i] = is_control(name[i]) ? '?' : name[i];
  return {shown, length};
}

bool speak_utf8 = false;
bool errors_in_utf8 = false;
bool report_broken = false;

// The table text in UTF-8 with each CR LF as LF; the result's length.
std::size_t convert_to_utf8(std::string_view text, char* converted) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size() && length + 3 <= CONVERTED_SIZE; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (byte < 0x80) {
      converted[length++] = static_cast<char>(byte);
      continue;
    }
    const char16_t code = CP437_HIGH[byte - 0x80];
    if (code < 0x800) {
      converted[length++] = static_cast<char>(0xC0 | (code >> 6));
    } else {
      converted[length++] = static_cast<char>(0xE0 | (code >> 12));
      converted[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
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
  if (!platform::write_console(pieces, 3)) report_broken = true;
}

// Writes table text (converted where standard error asks for it), then name, then a line end, to
// standard error; what does not go out there has nowhere else to go.
void write_error_line(std::string_view table_text, std::string_view raw_name) {
  char converted[CONVERTED_SIZE];
  char shown[SHOWN_NAME_SIZE];
  const std::string_view name = shown_name(raw_name, shown);
  std::string_view text = table_text;
  if (errors_in_utf8) text = {converted, convert_to_utf8(table_text, converted)};
  platform::write_error_console(text.data(), text.size());
  platform::write_error_console(name.data(), name.size());
  platform::write_error_console("\n", 1);
}

}  // namespace

std::string_view message_text(MessageNumber number) { return MESSAGES[number]; }

MessageForm message_form(MessageNumber number) { return FORMS[number]; }

void say(MessageNumber number, std::string_view name) {
  const MessageForm form = FORMS[number];
  if (form.layout == Layout::AFTER_NAME) {
    print_error_line(number, name);
  } else if (form.to_errors) {
    write_error_line(MESSAGES[number],
                     form.layout == Layout::WITH_NAME ? name : std::string_view{});
  } else {
    write_line(MESSAGES[number], form.layout == Layout::WITH_NAME ? name : std::string_view{});
  }
}

void choose_message_encoding() {
  speak_utf8 = platform::console_speaks_utf8(platform::STANDARD_OUTPUT);
  errors_in_utf8 = platform::console_speaks_utf8(platform::STANDARD_ERROR);
}

void print_message(MessageNumber number) { write_line(MESSAGES[number], {}); }

void print_message_with_name(MessageNumber number, std::string_view name) {
  write_line(MESSAGES[number], name);
}

void print_text(std::string_view text) { write_line({}, text); }

bool report_failed() { return report_broken; }

void print_error_line(MessageNumber number, std::string_view raw_name) {
  static constexpr std::string_view PREFIX = "kalmur: ";
  char shown[SHOWN_NAME_SIZE];
  const std::string_view name = shown_name(raw_name, shown);
  char line[2 * CONVERTED_SIZE];
  std::size_t length = PREFIX.copy(line, PREFIX.size());
  length += name.copy(line + length, std::min(name.size(), CONVERTED_SIZE - 16));
  line[length++] = ':';
  line[length++] = ' ';
  const std::string_view text = MESSAGES[number];
  length +=
      errors_in_utf8 ? convert_to_utf8(text, line + length) : text.copy(line + length, text.size());
  line[length++] = '\n';
  platform::write_error_console(line, length);
}

void print_error_reason(std::string_view raw_name, int error) {
  static constexpr std::string_view PREFIX = "kalmur: ";
  char shown[SHOWN_NAME_SIZE];
  const std::string_view name = shown_name(raw_name, shown);
  char text[256];
  platform::describe_system_error(error, text, sizeof text);
  char line[CONVERTED_SIZE + 512];
  std::size_t length = PREFIX.copy(line, PREFIX.size());
  length += name.copy(line + length, std::min(name.size(), CONVERTED_SIZE));
  line[length++] = ':';
  line[length++] = ' ';
  for (const char* at = text; *at != 0; ++at) line[length++] = *at;
  line[length++] = '\n';
  platform::write_error_console(line, length);
}

void print_error_message(MessageNumber number) { write_error_line(MESSAGES[number], {}); }

void print_error_message_with_name(MessageNumber number, std::string_view name) {
  write_error_line(MESSAGES[number], name);
}

}  // namespace kalmur
