// The console and the process on Windows. Standard output and standard error are CRT descriptors
// in text mode, so every LF goes out as CR LF.

#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text_windows.h"

namespace kalmur::platform {
namespace {

// Lines up to this size go out in one write.
inline constexpr std::size_t LINE_BUFFER_SIZE = 8192;

// The largest piece that one _write takes.
inline constexpr std::size_t LARGEST_PIECE = std::size_t{1} << 30;

bool write_all(int fd, const void* bytes, std::size_t length) {
  const auto* text = static_cast<const char*>(bytes);
  while (length > 0) {
    const std::size_t piece = length < LARGEST_PIECE ? length : LARGEST_PIECE;
    // In text mode the count is of the bytes given, before each LF became CR LF.
    const int put = _write(fd, text, static_cast<unsigned>(piece));
    if (put <= 0) return false;
    const auto count =
        static_cast<std::size_t>(put) < piece ? static_cast<std::size_t>(put) : piece;
    text += count;
    length -= count;
  }
  return true;
}

// True when the CRT descriptor fd has no handle behind it.
bool lacks_handle(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  // -1: no handle; -2: the CRT found no standard handle when the process began; 0: a null one.
  return handle == -1 || handle == -2 || handle == 0;
}

}  // namespace

bool open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!lacks_handle(fd)) continue;
    const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0) return false;
    if (opened == fd) continue;
    const bool moved = _dup2(opened, fd) == 0;
    _close(opened);
    if (!moved) return false;
  }
  return true;
}

bool write_console(const ConsolePiece* pieces, std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].length;
  if (total <= LINE_BUFFER_SIZE) {
    char line[LINE_BUFFER_SIZE];
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (pieces[i].length == 0) continue;
      std::memcpy(line + length, pieces[i].bytes, pieces[i].length);
      length += pieces[i].length;
    }
    return write_all(1, line, length);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!write_all(1, pieces[i].bytes, pieces[i].length)) return false;
  }
  return true;
}

bool write_error_console(const void* bytes, std::size_t length) {
  return write_all(2, bytes, length);
}

// The console shows code page bytes (437 or 850), as the message table holds them.
bool console_speaks_utf8(int stream) {
  static_cast<void>(stream);
  return false;
}

char** arguments_in_utf8(int argc, wchar_t** argv) {
  static std::vector<std::string> arguments;
  static std::vector<char*> vector;
  for (int i = 0; i < argc; ++i) arguments.push_back(windows::utf8_of(argv[i]));
  for (std::string& argument : arguments) vector.push_back(argument.data());
  vector.push_back(nullptr);
  return vector.data();
}

bool take_marker_bytes(char* argument) {
  const std::wstring wide = windows::utf16_of(argument);
  if (wide.empty()) return true;
  const int length = static_cast<int>(wide.size());
  const UINT code_page = GetACP();
  // Where the ANSI code page is UTF-8 itself, the marker's bytes are the argument's, unless it
  // holds a lone surrogate, which no UTF-8 spells.
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? DWORD{WC_ERR_INVALID_CHARS} : DWORD{WC_NO_BEST_FIT_CHARS};
  BOOL used_default = FALSE;
  const int needed = WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, nullptr,
                                         utf8 ? nullptr : &used_default);
  if (needed <= 0 || used_default) return false;
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  // Without best fit: a character that the code page lacks never becomes another one (l for ł).
  if (WideCharToMultiByte(code_page, flags, wide.data(), length, bytes.data(), needed, nullptr,
                          utf8 ? nullptr : &used_default) != needed ||
      used_default) {
    return false;
  }
  // No ANSI code page takes more bytes for a character than UTF-8 does: the bytes fit in place.
  if (bytes.size() > std::strlen(argument)) return false;
  std::memcpy(argument, bytes.data(), bytes.size());
  argument[bytes.size()] = 0;
  return true;
}

std::string_view name_for_console(std::string_view name, char* room, std::size_t capacity) {
  bool plain = true;
  for (const char byte : name) plain = plain && static_cast<unsigned char>(byte) < 0x80;
  if (plain) return name;
  const std::wstring wide = windows::utf16_of(name);
  return {room, windows::cp437_of(wide, room, capacity)};
}

bool is_terminal(int stream) {
  DWORD mode = 0;
  const HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::size_t terminal_width(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (GetConsoleScreenBufferInfo(handle, &info) == 0) return 80;
  const auto columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

}  // namespace kalmur::platform
