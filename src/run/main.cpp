// kalmur: sorts the units of a text file by a key taken from each unit's own text.

#include "run/run.h"

#ifdef _WIN32
#include "platform/console.h"

// Windows gives the arguments as UTF-16: names go on as UTF-8, so that every name opens the file
// it names, whatever the ANSI code page holds.
int wmain(int argc, wchar_t** argv) {
  return kalmur::run_kalmur(argc, kalmur::platform::arguments_in_utf8(argc, argv));
}
#else
int main(int argc, char** argv) { return kalmur::run_kalmur(argc, argv); }
#endif
