// End-to-end tests of what a user sees: messages on a terminal, help and version, where the output
// goes, and the order of units with equal keys.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/process.h"
#include "support/temp_dir.h"

namespace kalmur::testing {
namespace {

namespace fs = std::filesystem;

class UserTest : public TempDirTest {
 protected:
  RunResult kalmur(const std::vector<std::string>& args) {
    return run_program(KALMUR_BINARY, args);
  }
};

// Runs kalmur with its standard output (or, with terminal_fd 2, its standard error) on a
// pseudo-terminal in raw mode (no line end translation) and the environment variables given (all
// locale variables are cleared first); returns what reached the terminal and sets status.
std::string run_on_terminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment, int& status,
                            int terminal_fd = STDOUT_FILENO, const char* program = KALMUR_BINARY) {
  ChildOptions options{.environment = {"LC_ALL", "LC_CTYPE", "LANG", "LC_MESSAGES"}};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  options.out = terminal_fd == STDOUT_FILENO ? Stream::TERMINAL : Stream::DEV_NULL;
  options.err = terminal_fd == STDERR_FILENO ? Stream::TERMINAL : Stream::DEV_NULL;
  const ChildRun run = run_child(program, args, options);
  status = run.end.exited ? run.end.exit_status : -1;
  return terminal_fd == STDOUT_FILENO ? run.output : run.errors;
}

const std::string UTF8_BANNER = "*** KALMUR Version 1.2 *** \n\n";
const std::string UTF8_TOO_LARGE =
    "\nLesen, Steuerdatei erstellen\n"
    "Ung\xC3\xBCltige Endekennung oder zu gro\xC3\x9F"
    "e Sortiereinheit!\nProgramm abgebrochen!\n";
const std::string CP437_TOO_LARGE =
    "\r\nLesen, Steuerdatei erstellen\n"
    "Ung\x81ltige Endekennung oder zu gro\xE1"
    "e Sortiereinheit!\r\nProgramm abgebrochen!\n";

TEST_F(UserTest, MessagesOnATerminalFollowItsCharacterSet) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    bool utf8;
  };
  const Case cases[] = {
      {"installed UTF-8 locale", {"LC_ALL=C.UTF-8"}, true},
      {"LANG alone", {"LANG=C.utf8"}, true},
      {"a UTF-8 locale that is not installed", {"LANG=de_DE.UTF-8@euro"}, true},
      {"LC_CTYPE before LANG", {"LC_CTYPE=xx_YY.utf8", "LANG=C"}, true},
      {"LC_ALL before the others", {"LC_ALL=C", "LANG=C.UTF-8"}, false},
      {"the C locale", {"LANG=C"}, false},
      {"no locale at all", {}, false},
      {"another character set", {"LANG=de_DE.ISO-8859-1"}, false},
  };
  // A unit too large for the read window: the messages with umlauts and inner line breaks.
  write_file("gross.txt", std::string(70000, 'x'));
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    int status = -1;
    const std::string seen = run_on_terminal({"gross.txt", "##"}, row.environment, status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(seen, row.utf8 ? UTF8_BANNER + UTF8_TOO_LARGE : BANNER + CP437_TOO_LARGE);
  }
  // File names go out as they are, also on a UTF-8 terminal.
  write_file("m\x81ll.txt", "b##a##");
  int status = -1;
  const std::string seen = run_on_terminal({"m\x81ll.txt", "##"}, {"LC_ALL=C.UTF-8"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(seen.find("Ausgabedatei: \nM\x81LL.SRT\n"), std::string::npos) << seen;
}

// A long run shows how far it is on a terminal: one line on standard error, drawn with CR and
// spaces only and cleared before the report; nothing of it in a pipe, nothing for a short run.
// The fault binary lets the line show at once instead of after a second.
TEST_F(UserTest, AProgressLineOnATerminalOnly) {
  std::string input;
  for (int i = 0; i < 900; ++i) input += "Einheit " + std::to_string(5000 - i) + "\n";
  write_file("lang.txt", input);
  int status = -1;
  const std::string seen = run_on_terminal({"progress:0,count", "lang.txt", "\\n"}, {}, status,
                                           STDERR_FILENO, KALMUR_FAULT_BINARY);
  EXPECT_EQ(status, 0);
  const std::size_t drawn = seen.find("\rSchreiben ");
  ASSERT_NE(drawn, std::string::npos) << printable(seen);
  const std::size_t percent = seen.find(" %", drawn);
  ASSERT_NE(percent, std::string::npos);
  // Cleared: CR, a space for every character of the line, CR; no escape sequence anywhere.
  const std::size_t length = percent + 2 - drawn - 1;
  EXPECT_NE(seen.find("\r" + std::string(length, ' ') + "\r", percent), std::string::npos)
      << printable(seen);
  EXPECT_EQ(seen.find('\x1b'), std::string::npos);
  // What follows the last clear is the fault binary's own report, on a line of its own.
  EXPECT_EQ(seen.substr(seen.rfind('\r') + 1).rfind("operations ", 0), 0u) << printable(seen);

  const RunResult piped = run_program(KALMUR_FAULT_BINARY, {"progress:0,count", "lang.txt", "\\n"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.errors.find('\r'), std::string::npos) << printable(piped.errors);

  EXPECT_EQ(run_on_terminal({"lang.txt", "\\n"}, {}, status, STDERR_FILENO), "");
  EXPECT_EQ(status, 0);
}

TEST_F(UserTest, HintsOnStandardErrorFollowItsOwnTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string seen;
  };
  const Case cases[] = {
      {"UTF-8 locale",
       {"LC_ALL=C.UTF-8"},
       "Hinweis: mit --no-limits sortiert KALMUR Sortiereinheiten jeder L\xC3\xA4nge\n"},
      {"the C locale",
       {"LANG=C"},
       "Hinweis: mit --no-limits sortiert KALMUR Sortiereinheiten jeder L\x84nge\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file("gross.txt", std::string(70000, 'x') + "##");
    int status = -1;
    EXPECT_EQ(run_on_terminal({"gross.txt", "##"}, row.environment, status, STDERR_FILENO),
              row.seen);
    EXPECT_EQ(status, 2);
  }
}

// Messages into a pipe or a file follow the locale as on a terminal: UTF-8 (each CR LF inside a
// message as LF) in a UTF-8 locale, code page 437 bytes in any other one and without one. The
// locale variables are set for each row's run alone.
TEST_F(UserTest, MessagesIntoAPipeFollowTheLocale) {
  struct Case {
    const char* name;
    std::vector<std::string> variables;
    bool utf8;
  };
  const Case cases[] = {
      {"C", {"LC_ALL=C"}, false},
      {"POSIX", {"LC_ALL=POSIX"}, false},
      {"C.UTF-8", {"LC_ALL=C.UTF-8"}, true},
      {"LANG=C.UTF-8 alone", {"LANG=C.UTF-8"}, true},
      {"de_DE.UTF-8, installed or not", {"LC_ALL=de_DE.UTF-8"}, true},
      {"LC_CTYPE over LANG", {"LANG=C.UTF-8", "LC_CTYPE=C"}, false},
      {"ISO-8859-1", {"LC_ALL=de_DE.ISO-8859-1"}, false},
      {"no locale at all", {}, false},
  };
  write_file("gross.txt", std::string(70000, 'x') + "##");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ChildOptions options{.environment = {"LC_ALL", "LC_CTYPE", "LANG"}};
    options.environment.insert(options.environment.end(), row.variables.begin(),
                               row.variables.end());
    const ChildRun result = run_child(KALMUR_BINARY, {"gross.txt", "##"}, options);
    EXPECT_TRUE(result.end.exited) << result.describe();
    EXPECT_EQ(result.end.exit_status, 2);
    EXPECT_EQ(result.output, row.utf8 ? UTF8_BANNER + UTF8_TOO_LARGE : BANNER + CP437_TOO_LARGE)
        << printable(result.output);
    EXPECT_EQ(result.errors,
              row.utf8
                  ? "Hinweis: mit --no-limits sortiert KALMUR Sortiereinheiten jeder L\xC3\xA4nge\n"
                  : HINT_UNIT_SIZE)
        << printable(result.errors);
  }
}

TEST_F(UserTest, HelpAndVersion) {
  write_file("--help", "b##a##");
  for (const char* argument : {"--help", "-h"}) {
    SCOPED_TRACE(argument);
    const RunResult result = kalmur({argument});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.rfind(BANNER, 0), 0u);
    const std::string help = result.output.substr(BANNER.size());
    EXPECT_NE(help.find("KALMUR [--no-limits] [--din[=...]] [--] <dateiname> <endekennung>\r\n"
                        "       [<feldkennung> [<zweite feldkennung>]]"),
              std::string::npos);
    EXPECT_NE(help.find("\\xHH"), std::string::npos);
    EXPECT_NE(help.find("KALMUR.CTL"), std::string::npos);
    EXPECT_NE(help.find("das letzte Pfadelement der Eingabedatei bis zu\r\nseinem ersten Punkt"),
              std::string::npos);
    EXPECT_EQ(help.find("Zuwenig Angaben"), std::string::npos);
    // Every line fits an 80-column console, which wraps a line of 80 characters.
    for (std::size_t line = 0; line < help.size();) {
      const std::size_t end = std::min(help.find('\n', line), help.size());
      EXPECT_LT(end - line, 81u) << help.substr(line, end - line);
      line = end + 1;
    }
    EXPECT_EQ(help.back(), '\n');
  }
  const RunResult only_version = kalmur({"--version"});
  EXPECT_EQ(only_version.status, 0);
  EXPECT_EQ(only_version.output, BANNER);
  // --help and --version are options wherever they stand before a "--", with other arguments as
  // well, and --help wins; behind a "--" they are names.
  const RunResult help = kalmur({"liste.txt", "##", "--help"});
  EXPECT_EQ(help.status, 0);
  const RunResult only_help = kalmur({"-h"});
  EXPECT_EQ(help.output, only_help.output);
  const RunResult two = kalmur({"--version", "--help"});
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.output, only_help.output);
  const RunResult version = kalmur({"--help-me.txt", "##", "--version"});
  EXPECT_EQ(version.output, BANNER);
  const RunResult sort = kalmur({"--", "--help", "##"});
  EXPECT_EQ(sort.status, 0);
  EXPECT_EQ(read_file("--HELP.SRT"), "a##b##");
  EXPECT_FALSE(fs::exists("LISTE.SRT"));
}

TEST_F(UserTest, TheOutputLiesBesideTheInput) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;  // as the report names it, and where it must be
  };
  fs::create_directories("work/alt.dir");
  fs::create_directories("work/anna.berg");
  fs::create_directories("names");
  fs::create_directories("work/texte");
  const Case cases[] = {
      {"a directory below", "texte/brief.txt", "texte/BRIEF.SRT"},
      {"a dot in a directory", "alt.dir/brief.txt", "alt.dir/BRIEF.SRT"},
      {"the current directory spelled out", "./liste.txt", "./LISTE.SRT"},
      {"the parent directory", "../names/liste.txt", "../names/LISTE.SRT"},
      {"a name that begins with a dot", "anna.berg/.profile", "anna.berg/.SRT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::current_path(dir_ / "work");
    write_file(row.input, "b\na\n");
    const RunResult result = kalmur({row.input, "\\n"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, complete_run_output(2, row.output));
    EXPECT_EQ(read_file(row.output), "a\nb\n");
    // The control file lies here, whatever the input's directory.
    EXPECT_EQ(read_file(CTL).size(), 128u);
    const fs::path input_directory = fs::path(row.input).parent_path();
    if (!input_directory.empty() && !fs::equivalent(input_directory, ".")) {
      EXPECT_FALSE(fs::exists(input_directory / CTL));
    }
    // Nothing lands in the current directory but the control file.
    std::vector<std::string> here;
    for (const auto& entry : fs::directory_iterator(".")) here.push_back(entry.path().filename());
    for (const std::string& name : here) {
      EXPECT_TRUE(name == "KALMUR.CTL" || fs::is_directory(name) || name == "liste.txt" ||
                  name == "LISTE.SRT")
          << name;
    }
    fs::current_path(dir_);
  }
  EXPECT_FALSE(fs::exists("work/.SRT"));
  EXPECT_FALSE(fs::exists("work/ALT.SRT"));
}

// Command lines as people type them: the program's options behind the input name and between the
// markers, a "--" that ends them, a misspelt option where the end marker stands (which would be
// appended to the input for good), an escape whose backslash the shell took. Each row checks the
// exit status, both streams and the input's bytes afterwards.
TEST_F(UserTest, TypedCommandLines) {
  const std::string packages = "Package: b\n\nPackage: a\n\n";
  const std::string sorted_packages = "Package: a\n\nPackage: b\n\n";
  struct Case {
    const char* name;
    std::string file;  // the input's name
    std::string input;
    std::vector<std::string> args;
    int status;
    std::string output;
    std::string errors;
    std::string input_after;
    std::string sorted;  // the output file's bytes; empty: no output
  };
  const Case cases[] = {
      {"--no-limits behind the input name",
       "status",
       packages,
       {"status", "--no-limits", "\\n\\n", "Package: "},
       0,
       complete_run_output(2, "STATUS.SRT"),
       "",
       packages,
       sorted_packages},
      {"--no-limits behind the markers",
       "status",
       packages,
       {"status", "\\n\\n", "Package: ", "--no-limits"},
       0,
       complete_run_output(2, "STATUS.SRT"),
       "",
       packages,
       sorted_packages},
      {"a misspelt option in the end marker's place",
       "status",
       packages,
       {"status", "--no-limit", "\\n\\n"},
       2,
       USAGE_OUTPUT,
       "Unbekannte Option (Hilfe: KALMUR --help): --no-limit\n" + USAGE_LINE,
       packages,
       ""},
      {"an unknown option in the field marker's place",
       "status",
       packages,
       {"status", "\\n\\n", "--pkg"},
       0,
       complete_run_output(2, "STATUS.SRT"),
       option_as_field_warning("status", "--pkg") + field_nowhere_warning("status", "--pkg"),
       packages,
       packages},
      {"a field marker behind a --: no option",
       "status",
       packages,
       {"status", "\\n\\n", "--", "--pkg"},
       0,
       complete_run_output(2, "STATUS.SRT"),
       field_nowhere_warning("status", "--pkg"),
       packages,
       packages},
      {"a -- that ends the options is no marker",
       "status",
       packages,
       {"status", "--"},
       2,
       USAGE_OUTPUT,
       USAGE_LINE,
       packages,
       ""},
      {"a -- behind the -- that ends the options is the end marker",
       "status",
       packages,
       {"--", "status", "--"},
       0,
       complete_run_output(1, "STATUS.SRT"),
       mistyped_warning("status", "--", packages.size()),
       packages + "--",
       packages + "--"},
      {"\\n without quotes: the shell leaves n",
       "liste.txt",
       "eins\nzwei\n",
       {"liste.txt", "n"},
       0,
       complete_run_output(2, "LISTE.SRT"),
       backslash_warning("liste.txt", "n", 10),
       "eins\nzwei\nn",
       "ein" + std::string("s\nzwei\nn")},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(CTL);
    fs::remove("STATUS.SRT");
    fs::remove("LISTE.SRT");
    write_file(row.file, row.input);
    const RunResult result = kalmur(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, row.output) << printable(result.output);
    EXPECT_EQ(result.errors, row.errors) << printable(result.errors);
    EXPECT_EQ(read_file(row.file), row.input_after);
    const std::string output_name = row.file == "status" ? "STATUS.SRT" : "LISTE.SRT";
    if (row.sorted.empty()) {
      EXPECT_FALSE(fs::exists(output_name));
      EXPECT_FALSE(fs::exists(CTL));
    } else {
      EXPECT_EQ(read_file(output_name), row.sorted);
    }
  }
}

// German order on request: umlauts as their base letters, ß as SS, case alike, in the encoding
// named or guessed; the control file holds the folded keys; equal folded keys keep their order.
TEST_F(UserTest, GermanOrderWithDin) {
  const std::string sample = read_file(fs::path(KALMUR_SOURCE_DIR) / "sample/adressen.txt");
  const auto names_in = [](const std::string& sorted) {
    std::string names;
    for (std::size_t at = 0; (at = sorted.find("Name: ", at)) != std::string::npos; ++at) {
      names += sorted.substr(at + 6, sorted.find(',', at) - at - 6) + "|";
    }
    return names;
  };
  const std::string guessed_437 =
      "kalmur: adressen.txt: Hinweis: --din ordnet die Schl\x81ssel nach DIN 5007 in der "
      "Kodierung Codepage 437\n";
  struct Case {
    const char* name;
    std::string file;
    std::string input;
    std::vector<std::string> args;  // behind the file's name
    std::string names;              // in the output's order
    std::string errors;
    std::string first_key;  // of KALMUR.CTL's first record
  };
  const std::string words_utf8 =
      "Name: \xC3\x84rger,\n\nName: Zorn,\n\nName: Abel,\n\nName: \xC3\x9C"
      "bel,\n\nName: \xC3\xA4rmlich,\n\nName: Stra\xC3\x9F"
      "e,\n\nName: Strasse,\n\n";
  const std::string words_utf8_in_din_order =
      "Abel|\xC3\x84rger|\xC3\xA4rmlich|Stra\xC3\x9F"
      "e|Strasse|\xC3\x9C"
      "bel|Zorn|";
  const std::string guessed_utf8 =
      "kalmur: w.txt: Hinweis: --din ordnet die Schl\x81ssel nach DIN 5007 in der Kodierung "
      "UTF-8\n";
  const std::string words_1252 =
      "Name: \xC4rger,\n\nName: Zorn,\n\nName: \xE9tude,\n\nName: Abel,\n\n";
  const Case cases[] = {
      {"the sample, encoding guessed",
       "adressen.txt",
       sample,
       {"\\r\\n\\r\\n", "Name:", "--din"},
       "Abel|\x8Erger|Becker|M\x81ller|\x99zdemir|Schmidt|Wei\xE1|",
       guessed_437,
       " ABEL, ERIKA"},
      {"the sample, code page 437 named",
       "adressen.txt",
       sample,
       {"--din=437", "\\r\\n\\r\\n", "Name:"},
       "Abel|\x8Erger|Becker|M\x81ller|\x99zdemir|Schmidt|Wei\xE1|",
       "",
       " ABEL, ERIKA"},
      {"the sample without --din: bytes",
       "adressen.txt",
       sample,
       {"\\r\\n\\r\\n", "Name:"},
       "Abel|Becker|M\x81ller|Schmidt|Wei\xE1|\x8Erger|\x99zdemir|",
       "",
       " ABEL, ERIKA"},
      {"UTF-8 guessed; equal folded keys in input order",
       "w.txt",
       words_utf8,
       {"\\n\\n", "Name: ", "--din"},
       words_utf8_in_din_order,
       guessed_utf8,
       "ABEL,"},
      {"Windows-1252 named",
       "w.txt",
       words_1252,
       {"--din=1252", "\\n\\n", "Name: "},
       "Abel|\xC4rger|\xE9tude|Zorn|",
       "",
       "ABEL,"},
      {"beyond the limits, guessed on the first unit where no window holds it",
       "w.txt",
       std::string(280 * 1024, 'p') + "\nName: \xC3\x84rger,\n\n" + std::string(280 * 1024, 'p') +
           "\nName: Zorn,\n\n",
       {"--no-limits", "--din", "\\n\\n", "Name: "},
       "\xC3\x84rger|Zorn|",
       guessed_utf8,
       "ARGER,"},
      {"beyond the limits, guessed on the first window",
       "w.txt",
       words_utf8,
       {"--no-limits", "--din", "\\n\\n", "Name: "},
       words_utf8_in_din_order,
       guessed_utf8,
       "ABEL,"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(CTL);
    write_file(row.file, row.input);
    std::vector<std::string> args{row.file};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult result = kalmur(args);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, row.errors) << printable(result.errors);
    const std::string output_name = row.file == "w.txt" ? "W.SRT" : "ADRESSEN.SRT";
    EXPECT_EQ(names_in(read_file(output_name)), row.names) << printable(read_file(output_name));
    const std::vector<CtlRecord> records = parse_control_file(read_file(CTL));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].key, row.first_key);
  }
  // An encoding that --din does not know: the usage stop, nothing changed.
  write_file("w.txt", words_utf8);
  fs::remove(CTL);
  const RunResult unknown = kalmur({"w.txt", "\\n\\n", "--din=latin9"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.output, USAGE_OUTPUT);
  EXPECT_EQ(unknown.errors,
            "Unbekannte Option (Hilfe: KALMUR --help): --din=latin9\n" + USAGE_LINE);
  EXPECT_EQ(read_file("w.txt"), words_utf8);
  EXPECT_FALSE(fs::exists(CTL));
}

// The command that takes an append back names the input safely: behind "--", so that a name that
// begins with "-" is no option; a name with a control byte, which a line shows as "?", gets the
// data's length instead of a command that would name another file.
TEST_F(UserTest, TheUndoCommandNamesTheInputSafely) {
  struct Case {
    const char* name;
    std::string file;
    std::string errors;
  };
  const Case cases[] = {
      {"a name that begins with a dash", "-rf", mistyped_warning("-rf", "##", 10)},
      {"a name with a quote", "it's",
       "kalmur: it's: Warnung: die Endekennung kommt in den Daten nicht vor, wohl vertippt: ##" +
           undo_text("it'\\''s", 10) + "\n"},
      {"a name with a line break", "a\nb",
       "kalmur: a?b: Warnung: die Endekennung kommt in den Daten nicht vor, wohl vertippt: ##; "
       "L\x84nge der Daten vor der angeh\x84ngten Endekennung: 10\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(CTL);
    write_file(row.file, "zeta\nalpha");
    const RunResult result = kalmur({"--", row.file, "##"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, row.errors) << printable(result.errors);
    if (row.file.find('\n') != std::string::npos) continue;
    // The command, run as printed, gives the data back.
    const std::string command = result.errors.substr(result.errors.find("truncate "));
    const ChildRun undone = run_child("/bin/sh", {"-c", command.substr(0, command.size() - 1)});
    EXPECT_TRUE(undone.end.exited && undone.end.exit_status == 0) << undone.errors;
    EXPECT_EQ(read_file(row.file), "zeta\nalpha");
  }
}

// Where the result is likely not what was meant, a line on standard error after the report says
// so; the exit status stays.
TEST_F(UserTest, WarningsAfterTheReport) {
  std::string units_961;
  for (int i = 0; i < 961; ++i) units_961 += "u" + std::to_string(2000 - i) + "\n";
  const std::string units_960 = units_961.substr(0, units_961.size() - 6);
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> markers;
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {"a field marker that no unit holds",
       "Name: b\n\nName: a\n\n",
       {"\\n\\n", "Nmae:"},
       0,
       field_nowhere_warning("w.txt", "Nmae:")},
      {"a second field marker that no unit holds",
       "Name: b\n\nName: a\n\n",
       {"\\n\\n", "Name:", "Ort:"},
       0,
       field_nowhere_warning("w.txt", "Ort:")},
      {"a field marker that one unit holds", "Name: b\n\nOrt: a\n\n", {"\\n\\n", "Ort:"}, 0, ""},
      {"an end marker of n and r that was not appended",
       "ein",
       {"n"},
       0,
       backslash_warning("w.txt", "n", 0)},
      {"data left out at the unit limit", units_961, {"\\n"}, 1, unit_limit_warning("w.txt")},
      {"exactly 960 units: nothing left out", units_960, {"\\n"}, 0, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(CTL);
    write_file("w.txt", row.input);
    std::vector<std::string> args{"w.txt"};
    args.insert(args.end(), row.markers.begin(), row.markers.end());
    const RunResult result = kalmur(args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.errors, row.errors) << printable(result.errors);
  }
}

// An end marker that the data never held is most likely mistyped: the run completes as described,
// with the marker appended, and says so on standard error with the input's length before the
// append, so that the user can cut the appended bytes off again.
TEST_F(UserTest, AMarkerThatTheDataNeverHeldIsWarnedOf) {
  struct Case {
    const char* name;
    std::string input;
    std::string marker;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"the marker nowhere", "b\na\n", "##", mistyped_warning("tipp.txt", "##", 4)},
      {"only the marker's first byte at the end", "x#", "##",
       mistyped_warning("tipp.txt", "##", 2)},
      {"the marker in the data, not at its end", "b##a", "##", ""},
      {"the data already ends with it", "b##a##", "##", ""},
      {"Ctrl-Z padding behind the data, which the marker covers: the data's length", "b\na\x1A\x1A",
       "##", mistyped_warning("tipp.txt", "##", 3)},
      {"an empty input", "", "##", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove("KALMUR.CTL");
    write_file("tipp.txt", row.input);
    const RunResult result = kalmur({"tipp.txt", row.marker});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, row.warning) << result.errors;
  }
}

TEST_F(UserTest, EqualKeysKeepTheInputOrder) {
  std::string input;
  std::string expected_same;
  for (int i = 0; i < 40; ++i) {
    const std::string unit = "SAME " + std::to_string(i) + "\n";
    input += "key: same\n" + unit + "\n";
    expected_same += "key: same\n" + unit + "\n";
  }
  input = "key: zzz\nlast\n\n" + input + "no key here\n\nno key either\n\n";
  write_file("gleich.txt", input);
  const RunResult result = kalmur({"gleich.txt", "\\n\\n", "key: "});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("GLEICH.SRT"),
            expected_same + "key: zzz\nlast\n\nno key here\n\nno key either\n\n");
  // The control file's records follow the same order: rising start offsets among equal keys.
  const std::vector<CtlRecord> records = parse_control_file(read_file("KALMUR.CTL"));
  ASSERT_EQ(records.size(), 43u);
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].key == records[i - 1].key) {
      EXPECT_LT(records[i - 1].start, records[i].start);
    }
  }
}

}  // namespace
}  // namespace kalmur::testing
