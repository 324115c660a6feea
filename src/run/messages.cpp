/*
 * Holds the run's texts and its one way to stop early. MessageNumber is the index into the table,
 * so both must keep the same order. A literal is split after a hex escape when the next letter is
 * itself a hex digit: \x81 followed directly by b would be read as one longer escape.
 */
#include "run/messages.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
    "Fehler beim Schlie\xE1"
    "en der Datei: ",
    "Ausgabedatei kann nicht angelegt werden: ",
    "Nicht gen\x81gend Speicher",
    "Eingabedatei und Ausgabedatei sind dieselbe Datei: ",
    "Eingabedatei ist die Steuerdatei: ",
    "Steuerdatei fehlerhaft: ",
    "Fehler beim Positionieren in der Datei: ",
    "Daten ohne Endekennung wurden nicht sortiert!",
};

// What stop_run has to clean up; null means nothing. The name is not copied, so it must stay valid
// while it is registered.
std::FILE* discard_stream = nullptr;
const char* discard_name = nullptr;

void write_line(std::string_view first, std::string_view second) {
  std::string line;
  // The extra 1 is for the newline, so the line is built in one allocation and handed to stdout in
  // a single call.
  line.reserve(first.size() + second.size() + 1);
  line.append(first).append(second).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

std::string_view message_text(MessageNumber number) { return MESSAGES[number]; }

void print_message(MessageNumber number) { write_line(MESSAGES[number], {}); }

void print_message_with_name(MessageNumber number, std::string_view name) {
  write_line(MESSAGES[number], name);
}

void print_text(std::string_view text) { write_line(text, {}); }

// Replaces what was registered before; passing nullptr for both withdraws it. A stream closed
// elsewhere must be withdrawn, or stop_run would close it a second time.
void set_output_to_discard_on_stop(std::FILE* stream, const char* name) {
  discard_stream = stream;
  discard_name = name;
}

void stop_run(MessageNumber number, const char* name) {
  if (name != nullptr) {
    print_message_with_name(number, name);
  } else {
    print_message(number);
  }
  // Closed before the removal, because Windows normally refuses to delete a file that is still
  // open.
  if (discard_stream != nullptr) std::fclose(discard_stream);
  if (discard_name != nullptr) platform::remove_file(discard_name);
  std::exit(EXIT_STOPPED);
}

}  // namespace kalmur
