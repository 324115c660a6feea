// The file layer on Windows: CRT descriptors (binary, not inherited) over Win32 handles. Names
// come as the program's UTF-8 and reach the system only through its UTF-16 calls, so that the file
// named is the file opened, whatever the ANSI code page holds. Positioned transfers go through
// ReadFile and WriteFile with the offset in an OVERLAPPED, so that a transfer never depends on
// where the descriptor stands.

#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ascii.h"
#include "platform/system_calls.h"
#include "platform/text_windows.h"

namespace kalmur::platform {
namespace {

// Seconds from 1601-01-01, where FILETIME counts from, to 1970-01-01, in 100 ns units.
inline constexpr std::int64_t FILETIME_TO_UNIX = 116444736000000000;

// The largest piece that one ReadFile or WriteFile moves.
inline constexpr std::size_t LARGEST_PIECE = std::size_t{1} << 30;

HANDLE handle_of(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

std::int64_t from_halves(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof overlapped);
  const auto bits = static_cast<std::uint64_t>(offset);
  overlapped.Offset = static_cast<DWORD>(bits & 0xFFFFFFFFU);
  overlapped.OffsetHigh = static_cast<DWORD>(bits >> 32);
  return overlapped;
}

// name's full path, as GetFullPathNameW makes it (which resolves '/', '.' and '..' and drops a
// last element's trailing spaces and dots, as the system does when it opens a name); empty on
// failure.
std::wstring full_path_of(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// True when path begins with prefix.
bool begins_with(const std::wstring& path, const wchar_t* prefix) {
  return path.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The path that the system's UTF-16 calls take for name: its full path behind \\?\ (\\?\UNC\ for
// a share), so that no limit of MAX_PATH characters applies, and the system takes it as it stands;
// a path that already has that form, or a device's (\\.\), as it is.
std::wstring system_path(const char* name) {
  const std::wstring wide = windows::utf16_of(name);
  if (begins_with(wide, L"\\\\?\\") || begins_with(wide, L"\\\\.\\")) return wide;
  const std::wstring full = full_path_of(wide);
  // A name that has no full path: the system says why when it is opened.
  if (full.empty()) return wide;
  if (begins_with(full, L"\\\\?\\") || begins_with(full, L"\\\\.\\")) return full;
  if (begins_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// CreateFileW on name, with no security attributes and no template.
HANDLE open_handle(const char* name, DWORD access, DWORD sharing, DWORD disposition, DWORD flags) {
  return CreateFileW(system_path(name).c_str(), access, sharing, nullptr, disposition, flags,
                     nullptr);
}

// A file of the run that the system removes when its last handle goes, however the process ends
// (a stop, Ctrl+C, a kill, TerminateProcess, a crash): remove_file closes it, rather than leave
// its name to the end of the process, and the name, as its creation stored it, tells remove_file
// that it is asked about this file.
struct MarkedFile {
  int fd = NO_FILE;
  std::string name;
  bool deleted_on_close = true;  // false only where its mark could not be set again
};

// The unfinished output that create_temp_file made: its delete disposition is set from the moment
// it exists and cleared only for the rename through its handle that puts it in place. A close
// would remove it, so its descriptor stays open here from close_file on until that rename or
// remove_file.
MarkedFile marked_output;

// The private file that create_named_private_file made, opened to be deleted on its close.
MarkedFile marked_private;

// True when the last rename through a handle was written through to the disk.
bool rename_flushed = true;

// The marked file that fd is, or nullptr.
MarkedFile* marked_file_of(int fd) {
  if (fd == NO_FILE) return nullptr;
  if (fd == marked_output.fd) return &marked_output;
  if (fd == marked_private.fd) return &marked_private;
  return nullptr;
}

// The marked file that name names, as its creation stored it, or nullptr; allocates nothing.
MarkedFile* marked_file_named(const char* name) {
  for (MarkedFile* file : {&marked_output, &marked_private}) {
    if (file->fd != NO_FILE && file->name == name) return file;
  }
  return nullptr;
}

// Sets or clears the delete disposition of the file open on handle.
bool mark_for_deletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// name in the system's own form (\\??\C:\... or \\??\UNC\server\...), as a rename through a handle
// takes a name in another directory; empty for a device.
std::wstring nt_path_of(const char* name) {
  const std::wstring path = system_path(name);
  if (!begins_with(path, L"\\\\?\\")) return {};
  return L"\\??\\" + path.substr(4);
}

// Renames the file open on handle to to, replacing a file there; false on failure.
bool rename_by_handle(HANDLE handle, const char* to) {
  const std::wstring target = nt_path_of(to);
  if (target.empty()) return false;
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  const std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
  void* block = std::calloc(1, size);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  auto* rename = static_cast<FILE_RENAME_INFO*>(block);
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.data(), name_bytes);
  const bool renamed =
      SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
  const DWORD error = GetLastError();
  std::free(block);
  SetLastError(error);
  return renamed;
}

// Creates a new file in directory (empty: the current one, otherwise ending with a separator)
// under a fresh name KMnnnnnn.suffix (nnnnnn from the process id and the clock), stored in
// name_buffer (capacity bytes, zero-terminated), with CreateFileW's access, sharing and flags;
// INVALID_HANDLE_VALUE when none can be created or the name does not fit.
HANDLE create_fresh_file(const std::string& directory, const char* suffix, char* name_buffer,
                         std::size_t capacity, DWORD access, DWORD sharing, DWORD flags) {
  static constexpr std::size_t LEAF_SIZE = sizeof "KM000000.TMP";
  if (directory.size() + LEAF_SIZE > capacity) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  std::memcpy(name_buffer, directory.data(), directory.size());
  char* const leaf = name_buffer + directory.size();
  const auto pid = static_cast<unsigned long>(GetCurrentProcessId());
  const unsigned long start = pid * 1000UL + (GetTickCount() % 1000UL);
  for (unsigned long attempt = 0; attempt < 1000; ++attempt) {
    std::snprintf(leaf, LEAF_SIZE, "KM%06lu.%.3s", (start + attempt) % 1000000UL, suffix);
    const HANDLE handle = open_handle(name_buffer, access, sharing, CREATE_NEW, flags);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD error = GetLastError();
    // A name in use, or one whose file is still being deleted: the next name.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
        error != ERROR_ACCESS_DENIED) {
      return INVALID_HANDLE_VALUE;
    }
  }
  return INVALID_HANDLE_VALUE;
}

// A CRT descriptor for handle (binary, not inherited), which then owns it; NO_FILE, the handle
// closed, on failure.
int descriptor_of(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(handle);
    return NO_FILE;
  }
  return fd;
}

DWORD piece_of(std::size_t length) {
  return static_cast<DWORD>(length < LARGEST_PIECE ? length : LARGEST_PIECE);
}

// The status of the file open on handle. A reparse point is a link only when the handle was opened
// on the reparse point itself rather than on where it leads.
bool status_of_handle(HANDLE handle, bool opened_on_reparse_point, FileStatus& status) {
  status = FileStatus{};
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
    status.kind = FileKind::OTHER;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  const DWORD attributes = info.dwFileAttributes;
  if (opened_on_reparse_point && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status.kind = FileKind::LINK;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = FileKind::DIRECTORY;
  } else {
    status.kind = FileKind::REGULAR;
  }
  status.size = from_halves(info.nFileSizeHigh, info.nFileSizeLow);
  const std::int64_t ticks =
      from_halves(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  status.modified_ns = (ticks - FILETIME_TO_UNIX) * 100;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0) {
    status.changed_ns =
        (static_cast<std::int64_t>(basic.ChangeTime.QuadPart) - FILETIME_TO_UNIX) * 100;
  }
  // Windows has no permission bits; the read-only attribute is a file without any write bit.
  status.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444U : 0666U;
  status.links = info.nNumberOfLinks;
  status.device = info.dwVolumeSerialNumber;
  status.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// True when name stands for a device of the DOS name space (NUL, CON, PRN, AUX, COM1, LPT1, ...,
// in the forms that Windows still maps to the device), so that it is never opened: opening one can
// wait for input or act on the device. Windows itself tells, by turning the name into \\.\NAME.
bool names_dos_device(const char* name) {
  const std::string text = name;
  const char* leaf = name + file_name_start(text);
  if (equal_ignoring_ascii_case(leaf, "CONIN$") || equal_ignoring_ascii_case(leaf, "CONOUT$"))
    return true;
  if (std::strncmp(name, "\\\\", 2) == 0) return false;  // a UNC or device path: opened and asked
  const std::wstring wide = system_path(name);
  wchar_t full[32];
  const DWORD length = GetFullPathNameW(wide.c_str(), sizeof full / sizeof full[0], full, nullptr);
  // A device's form, \\.\NAME, is short; a longer path is no device's.
  if (length == 0 || length >= sizeof full / sizeof full[0]) return false;
  return std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

}  // namespace

bool system::status_of(int fd, FileStatus& status) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return false;
  return status_of_handle(handle, false, status);
}

bool system::status_of_name(const char* name, bool follow_links, FileStatus& status) {
  status = FileStatus{};
  if (names_dos_device(name)) {
    status.kind = FileKind::OTHER;
    return true;
  }
  // No access asked for: the look works whoever has the file open, and reads nothing.
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? DWORD{0} : DWORD{FILE_FLAG_OPEN_REPARSE_POINT});
  const HANDLE handle = open_handle(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  const bool known = status_of_handle(handle, !follow_links, status);
  CloseHandle(handle);
  if (!known) status = FileStatus{};
  return known;
}

// Others may go on reading and writing the file, as with the C runtime's open.
int system::open_read_write(const char* name) {
  const HANDLE handle =
      open_handle(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return NO_FILE;
  return descriptor_of(handle);
}

int system::open_read_write_at(int directory, const char* leaf) {
  static_cast<void>(directory);
  return system::open_read_write(leaf);
}

// Only a creation tells whether the directory takes a file under a name as long as the
// unfinished output's (wine's lookups find nothing where its creation fails): one is made there,
// deleted on its close, and closed at once, so that no end of the process leaves it behind.
bool may_create_in(int held, const std::string& path) {
  static_cast<void>(held);
  std::string name(path.size() + sizeof "KM000000.TMP", '\0');
  const HANDLE probe =
      create_fresh_file(path, "TMP", name.data(), name.size(), GENERIC_WRITE | DELETE, 0,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

int system::open_or_create_at(int directory, const char* leaf, unsigned mode, bool& created) {
  static_cast<void>(directory);
  static_cast<void>(mode);
  created = false;
  const HANDLE handle =
      open_handle(leaf, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return NO_FILE;
  // Opened on the reparse point itself: a link at name makes the open fail.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) == FILE_TYPE_DISK &&
      (GetFileInformationByHandle(handle, &info) == 0 ||
       (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    CloseHandle(handle);
    return NO_FILE;
  }
  created = GetLastError() != ERROR_ALREADY_EXISTS;
  return descriptor_of(handle);
}

bool system::status_at(int directory, const char* leaf, FileStatus& status) {
  static_cast<void>(directory);
  return system::status_of_name(leaf, false, status);
}

bool status_of_name_for_comparison(const char* name, bool follow_links, FileStatus& status) {
  if (names_dos_device(name)) return false;
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? DWORD{0} : DWORD{FILE_FLAG_OPEN_REPARSE_POINT});
  const HANDLE handle = open_handle(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = status_of_handle(handle, !follow_links, status);
  CloseHandle(handle);
  return known;
}

// A disk file whose handle does not tell which file it is (one opened for writing alone, without
// FILE_READ_ATTRIBUTES; under wine, one that a Unix shell's redirection made) is asked again
// through a handle of its own; where that fails too, its file number as the handle gives it,
// without the volume, stands for it, and a file whose number is not told either counts as any
// file: a report that might go into the input or the control file is refused. Consoles, pipes
// and devices are no run's files.
bool status_of_standard_stream(int number, FileStatus& status) {
  const HANDLE handle = handle_of(number);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (status_of_handle(handle, false, status)) return true;
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  const HANDLE reopened = ReOpenFile(handle, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (reopened != INVALID_HANDLE_VALUE) {
    const bool known = status_of_handle(reopened, false, status);
    CloseHandle(reopened);
    if (known) return true;
  }
  status = FileStatus{};
  status.kind = FileKind::REGULAR;
  status.device = UNTOLD;
  status.file_id = UNTOLD;
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
    // NTFS's 64-bit file number, which the file index gives as well, is the identifier's low half.
    std::memcpy(&status.file_id, id.FileId.Identifier, sizeof status.file_id);
  }
  return true;
}

// Windows has no links of the kind that a neighbour plants in a shared directory for another user
// to follow: names serve, as the system resolves them.
ResolvedName system::resolve_name(int start, const std::string& start_path,
                                  const std::string& name) {
  static_cast<void>(start);
  ResolvedName result;
  result.leaf = name.size() > 1 && (name[1] == ':' || name[0] == '\\' || name[0] == '/')
                    ? name
                    : start_path + name;
  result.directory_path = result.leaf.substr(0, file_name_start(result.leaf));
  FileStatus status;
  if (!system::status_of_name(result.leaf.empty() ? "." : result.leaf.c_str(), true, status)) {
    return result;
  }
  result.resolution = status.kind == FileKind::MISSING ? Resolution::MISSING : Resolution::FOUND;
  return result;
}

bool system::hold_directory_at(int directory, const char* leaf, int& held) {
  static_cast<void>(directory);
  static_cast<void>(leaf);
  held = NO_FILE;
  return true;
}

bool system::status_of_directory(int held, const std::string& path, FileStatus& status) {
  static_cast<void>(held);
  return system::status_of_name(path.empty() ? "." : path.c_str(), true, status);
}

// Delete access, which the rename that replaces the file needs as well, and no sharing: any other
// open of the file for reading, writing or deletion conflicts with it.
bool held_by_another_program(int directory, const char* leaf) {
  static_cast<void>(directory);
  const HANDLE handle = open_handle(leaf, DELETE, 0, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return false;
}

bool on_kernel_file_system(int fd) {
  static_cast<void>(fd);
  return false;
}

bool on_kernel_file_system_at(int directory, const char* leaf) {
  static_cast<void>(directory);
  static_cast<void>(leaf);
  return false;
}

bool owned_by_caller(const FileStatus& file) {
  static_cast<void>(file);
  return true;
}

bool foreign_in_shared_directory(const FileStatus& file, const FileStatus& directory) {
  static_cast<void>(file);
  static_cast<void>(directory);
  return false;
}

bool out_of_descriptors() { return errno == EMFILE || GetLastError() == ERROR_TOO_MANY_OPEN_FILES; }

int last_system_error() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : -errno;
}

void set_last_system_error(int error) {
  SetLastError(error > 0 ? static_cast<DWORD>(error) : 0);
  if (error < 0) errno = -error;
}

// English where the system has its English texts, so that a reason reads the same on every
// machine; elsewhere the number, with the text in the system's own language in code page 437.
void describe_system_error(int error, char* text, std::size_t capacity) {
  if (capacity == 0) return;
  text[0] = 0;
  if (error < 0) {
    const char* described = std::strerror(-error);
    std::snprintf(text, capacity, "%s", described);
    return;
  }
  const auto system_text = [&](WORD language, wchar_t* wide, DWORD room) {
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), language, wide, room, nullptr);
    // The system's text ends with a line end and often a full stop: neither belongs on the line.
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' ||
                          wide[length - 1] == L'.' || wide[length - 1] == L' ')) {
      --length;
    }
    return std::wstring_view{wide, length};
  };
  wchar_t wide[512];
  std::wstring_view described =
      system_text(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), wide, sizeof wide / sizeof *wide);
  std::size_t length = 0;
  if (described.empty()) {
    // LANG_NEUTRAL: the system's own choice of language.
    described = system_text(0, wide, sizeof wide / sizeof *wide);
    const int prefix =
        std::snprintf(text, capacity, described.empty() ? "error %d" : "error %d: ", error);
    if (prefix < 0) return;
    length = std::min(static_cast<std::size_t>(prefix), capacity - 1);
  }
  length += windows::cp437_of(described, text + length, capacity - 1 - length);
  text[length] = 0;
}

bool system::lock_exclusive(int fd, int patience_ms, bool& busy) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED overlapped = at_offset(0);
  if (patience_ms < 0) {
    // The handle is synchronous: the call returns once the lock is held.
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &overlapped) != 0;
  }
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    overlapped = at_offset(0);
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &overlapped) != 0) {
      return true;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    if (GetTickCount64() - start >= static_cast<ULONGLONG>(patience_ms)) {
      busy = true;
      return false;
    }
    Sleep(10);
  }
}

void unlock_exclusive(int fd) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED overlapped = at_offset(0);
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &overlapped);
}

// Windows locks keep every other process from reading the range as well (an editor, a viewer):
// the input is not locked.
bool system::lock_for_update(int fd, int patience_ms, bool& busy) {
  static_cast<void>(fd);
  static_cast<void>(patience_ms);
  static_cast<void>(busy);
  return true;
}

std::int64_t system::read_piece(int fd, std::int64_t offset, unsigned char* bytes,
                                std::size_t length) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED overlapped = at_offset(offset);
  DWORD got = 0;
  if (ReadFile(handle, bytes, piece_of(length), &got, &overlapped) == 0) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t system::write_piece(int fd, std::int64_t offset, const unsigned char* bytes,
                                 std::size_t length) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED overlapped = at_offset(offset);
  DWORD put = 0;
  if (WriteFile(handle, bytes, piece_of(length), &put, &overlapped) == 0) return -1;
  return static_cast<std::int64_t>(put);
}

// Every append_piece writes at the end by itself: nothing to set or put back.
bool system::enter_append_mode(int fd, int& saved) {
  saved = 0;
  return handle_of(fd) != INVALID_HANDLE_VALUE;
}

void system::leave_append_mode(int fd, int saved) {
  static_cast<void>(fd);
  static_cast<void>(saved);
}

std::int64_t system::append_piece(int fd, const unsigned char* bytes, std::size_t length) {
  // Both offset halves all ones: the system writes at the end as the file is at that moment, in
  // the same step, and leaves the handle's position behind the bytes it wrote.
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof overlapped);
  overlapped.Offset = 0xFFFFFFFFU;
  overlapped.OffsetHigh = 0xFFFFFFFFU;
  DWORD put = 0;
  if (WriteFile(handle_of(fd), bytes, piece_of(length), &put, &overlapped) == 0) return -1;
  return static_cast<std::int64_t>(put);
}

std::int64_t system::position_of(int fd) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER end;
  if (SetFilePointerEx(handle_of(fd), zero, &end, FILE_CURRENT) == 0) return -1;
  return static_cast<std::int64_t>(end.QuadPart);
}

bool system::truncate_file(int fd, std::int64_t length) { return _chsize_s(fd, length) == 0; }

// Windows gives no space back from the middle of a file without marking it sparse first; the
// merge storage is removed whole when the run ends.
bool system::discard_range(int, std::int64_t, std::int64_t) { return false; }

bool system::close_file(int fd) {
  MarkedFile* const file = marked_file_of(fd);
  if (file == &marked_output) return true;
  if (file != nullptr) file->fd = NO_FILE;
  return _close(fd) == 0;
}

// A write on Windows fails at the write itself, and the lock on the control file belongs to its
// handle: nothing to close early.
bool system::check_delayed_writes(int& fd) {
  static_cast<void>(fd);
  return true;
}

// Windows files always have a name: create_temp_file serves, and the private files are named ones
// that the system removes when their last handle goes.
bool system::has_unnamed_files() { return false; }

int system::create_unnamed_private_file() { return NO_FILE; }

int system::create_unnamed_file(int held, bool& unnamed) {
  static_cast<void>(held);
  unnamed = false;
  return NO_FILE;
}

bool system::name_unnamed_file(int fd, int held, char* name_buffer, std::size_t capacity) {
  static_cast<void>(fd);
  static_cast<void>(held);
  static_cast<void>(name_buffer);
  static_cast<void>(capacity);
  return false;
}

#ifdef KALMUR_FAULT_SEAM
void link_unnamed_files_through_proc() {}
#endif

// Nothing on Windows needs a descriptor of its own to check a write.
bool reserve_descriptor(int& reserve) {
  reserve = NO_FILE;
  return true;
}

int open_again_for_reading(int) {
  // The workers share the one handle: Windows keeps the simpler path.
  return NO_FILE;
}

void release_file(int fd) {
  MarkedFile* const file = marked_file_of(fd);
  if (file == &marked_output) return;
  if (file != nullptr) file->fd = NO_FILE;
  if (fd >= 0) _close(fd);
}

// Windows keeps a directory from being moved while a file in it is open: names serve.
bool system::hold_directory(const std::string& directory, int& held) {
  static_cast<void>(directory);
  held = NO_FILE;
  return true;
}

int system::create_temp_file(int held, const std::string& directory, char* name_buffer,
                             std::size_t capacity) {
  static_cast<void>(held);
  // DELETE access: its delete disposition and its rename go through the handle.
  // FILE_READ_ATTRIBUTES, which GENERIC_WRITE lacks: its status can be asked for.
  const HANDLE handle = create_fresh_file(
      directory, "TMP", name_buffer, capacity, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return NO_FILE;
  if (!mark_for_deletion(handle, true)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    DeleteFileW(system_path(name_buffer).c_str());
    SetLastError(error);
    return NO_FILE;
  }
  // A failure here closes the handle, and with it the file goes.
  const int fd = descriptor_of(handle);
  if (fd != NO_FILE) marked_output = MarkedFile{fd, name_buffer, true};
  return fd;
}

// A named file that the system removes when its last handle goes.
int system::create_named_private_file(char* name_buffer, std::size_t capacity) {
  const HANDLE handle =
      create_fresh_file("", "MRG", name_buffer, capacity, GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  const int fd = handle == INVALID_HANDLE_VALUE ? NO_FILE : descriptor_of(handle);
  if (fd == NO_FILE) {
    name_buffer[0] = 0;
    return NO_FILE;
  }
  marked_private = MarkedFile{fd, name_buffer, true};
  return fd;
}

void copy_owner_and_mode(int fd, const FileStatus& earlier, const FileStatus& input) {
  // The earlier output was writable, or it would have been refused: the new file stays without the
  // read-only attribute. Its security is its own, as for any file created in the directory.
  static_cast<void>(earlier);
  static_cast<void>(input);
  const HANDLE handle = handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return;
  }
  FILE_BASIC_INFO basic;
  std::memset(&basic, 0, sizeof basic);
  basic.FileAttributes = info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

void set_new_file_mode(int fd, const FileStatus& input) {
  static_cast<void>(fd);
  static_cast<void>(input);
}

void system::advise_large_block(void*, std::size_t) {}

bool system::set_mode(int fd, unsigned mode, const FileStatus& input) {
  static_cast<void>(fd);
  static_cast<void>(mode);
  static_cast<void>(input);
  return true;
}

bool system::flush_to_disk(int fd) {
  const HANDLE handle = handle_of(fd);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

// A rename through a handle is written through with the file right after it; MoveFileEx writes
// its own through.
bool system::flush_directory(int held, const char* name) {
  static_cast<void>(held);
  static_cast<void>(name);
  return rename_flushed;
}

// The unfinished output is renamed through its handle: its delete disposition is cleared just
// before, so that the file stays once it has its new name, and set again when the rename fails.
bool system::rename_replacing(int held, const char* from, const char* to) {
  static_cast<void>(held);
  if (marked_file_named(from) == &marked_output) {
    const HANDLE handle = handle_of(marked_output.fd);
    if (!mark_for_deletion(handle, false)) return false;
    if (!rename_by_handle(handle, to)) {
      const DWORD error = GetLastError();
      marked_output.deleted_on_close = mark_for_deletion(handle, true);
      SetLastError(error);
      return false;
    }
    rename_flushed = FlushFileBuffers(handle) != 0;
    const int fd = std::exchange(marked_output.fd, NO_FILE);
    _close(fd);
    return true;
  }
  rename_flushed = true;
  return MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A marked file goes with the close of its handle, at once, rather than at the end of the
// process: the name of a file still open is only marked for deletion by DeleteFile.
bool remove_file(int held, const char* name) {
  static_cast<void>(held);
  MarkedFile* const file = marked_file_named(name);
  if (file != nullptr) {
    const int fd = std::exchange(file->fd, NO_FILE);
    _close(fd);
    if (file->deleted_on_close) return true;
  }
  return DeleteFileW(system_path(name).c_str()) != 0;
}

std::size_t file_name_start(const std::string& name) {
  const std::size_t last = name.find_last_of("\\/:");
  return last == std::string::npos ? 0 : last + 1;
}

}  // namespace kalmur::platform
