#include "platform/file_io.h"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kalmur::platform {
namespace {

unsigned long operation_counter = 0;
unsigned long failing_operation = 0;
bool failing_short = false;

// Counts one seam operation; true when it is the one that a test asked to fail.
bool fault_here() {
  ++operation_counter;
  return failing_operation != 0 && operation_counter == failing_operation;
}

// A test's short transfer moves half of the bytes before it reports the failure.
std::size_t short_length(std::size_t length) { return failing_short ? length / 2 : 0; }

// Positioning with 64-bit offsets, so that files of 2 GiB and more are reached correctly.
bool seek_file(std::FILE* file, std::int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(file, offset, origin) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

bool tell_file(std::FILE* file, std::int64_t& position) {
#ifdef _WIN32
  position = _ftelli64(file);
#else
  position = ftello(file);
#endif
  return position >= 0;
}

// Brings stream to offset for a transfer in the given direction. The stream is positioned anew
// unless it already stands there for the same direction: switching between reading and writing
// always needs a positioning on a C stream.
bool position_for(Stream& stream, std::int64_t offset, bool writing) {
  if (stream.position == offset && stream.writing == writing) return true;
  stream.position = -1;
  if (fault_here() || !seek_file(stream.file, offset, SEEK_SET)) return false;
  stream.position = offset;
  stream.writing = writing;
  return true;
}

Stream with_buffer(std::FILE* file, std::size_t buffer_size) {
  if (file != nullptr) {
    std::setvbuf(file, nullptr, buffer_size == 0 ? _IONBF : _IOFBF, buffer_size);
  }
  return Stream{file, -1, false};
}

}  // namespace

Stream open_stream(const char* name, const char* mode, std::size_t buffer_size) {
  if (fault_here()) return Stream{};
  return with_buffer(std::fopen(name, mode), buffer_size);
}

#ifdef _WIN32

Stream create_temp_beside(const char* target_name, std::string& temp_name) {
  if (fault_here()) return Stream{};
  const std::string target = target_name;
  const std::string directory = target.substr(0, file_name_start(target));
  const unsigned long pid = static_cast<unsigned long>(_getpid());
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "KM%06lu.TMP", (pid * 1000UL + attempt) % 1000000UL);
    temp_name = directory + leaf;
    const int fd =
        _open(temp_name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) continue;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
      _close(fd);
      std::remove(temp_name.c_str());
      return Stream{};
    }
    return with_buffer(file, STREAM_BUFFER_SIZE);
  }
  return Stream{};
}

bool truncate_stream(Stream& stream, std::int64_t length) {
  if (fault_here()) return false;
  stream.position = -1;
  return std::fflush(stream.file) == 0 && _chsize_s(_fileno(stream.file), length) == 0;
}

bool rename_replacing(const char* from, const char* to) {
  if (fault_here()) return false;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool is_same_file(const Stream& stream, const char* path) {
  BY_HANDLE_FILE_INFORMATION open_info;
  BY_HANDLE_FILE_INFORMATION path_info;
  HANDLE open_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream.file)));
  if (open_handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(open_handle, &open_info))
    return false;
  HANDLE path_handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (path_handle == INVALID_HANDLE_VALUE) return false;
  const bool have_info = GetFileInformationByHandle(path_handle, &path_info) != 0;
  CloseHandle(path_handle);
  return have_info && open_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber &&
         open_info.nFileIndexHigh == path_info.nFileIndexHigh &&
         open_info.nFileIndexLow == path_info.nFileIndexLow;
}

std::size_t file_name_start(const std::string& name) {
  const std::size_t last = name.find_last_of("\\/:");
  return last == std::string::npos ? 0 : last + 1;
}

#else

Stream create_temp_beside(const char* target_name, std::string& temp_name) {
  if (fault_here()) return Stream{};
  const std::string target = target_name;
  temp_name = target.substr(0, file_name_start(target)) + "KALMUR-XXXXXX.TMP";
  const int fd = mkstemps(temp_name.data(), 4);
  if (fd < 0) return Stream{};
  // mkstemps makes the file private; the output gets the mode of any newly created file instead.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(temp_name.c_str());
    return Stream{};
  }
  return with_buffer(file, STREAM_BUFFER_SIZE);
}

bool truncate_stream(Stream& stream, std::int64_t length) {
  if (fault_here()) return false;
  stream.position = -1;
  return std::fflush(stream.file) == 0 &&
         ftruncate(fileno(stream.file), static_cast<off_t>(length)) == 0;
}

bool rename_replacing(const char* from, const char* to) {
  if (fault_here()) return false;
  return std::rename(from, to) == 0;
}

bool is_same_file(const Stream& stream, const char* path) {
  struct stat open_info;
  struct stat path_info;
  if (fstat(fileno(stream.file), &open_info) != 0 || stat(path, &path_info) != 0) return false;
  return open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

std::size_t file_name_start(const std::string& name) {
  const std::size_t last = name.rfind('/');
  return last == std::string::npos ? 0 : last + 1;
}

#endif

bool read_at(Stream& stream, std::int64_t offset, void* buffer, std::size_t length) {
  if (!position_for(stream, offset, false)) return false;
  if (fault_here()) {
    stream.position = -1;
    std::fread(buffer, 1, short_length(length), stream.file);
    return false;
  }
  if (std::fread(buffer, 1, length, stream.file) != length) {
    stream.position = -1;
    return false;
  }
  stream.position += static_cast<std::int64_t>(length);
  return true;
}

bool write_at(Stream& stream, std::int64_t offset, const void* buffer, std::size_t length) {
  if (!position_for(stream, offset, true)) return false;
  if (fault_here()) {
    stream.position = -1;
    std::fwrite(buffer, 1, short_length(length), stream.file);
    return false;
  }
  if (std::fwrite(buffer, 1, length, stream.file) != length) {
    stream.position = -1;
    return false;
  }
  stream.position += static_cast<std::int64_t>(length);
  return true;
}

bool flush_stream(Stream& stream) {
  if (fault_here()) return false;
  return std::fflush(stream.file) == 0;
}

bool stream_length(Stream& stream, std::int64_t& length) {
  stream.position = -1;
  if (fault_here()) return false;
  return seek_file(stream.file, 0, SEEK_END) && tell_file(stream.file, length);
}

bool close_stream(Stream& stream) {
  std::FILE* file = stream.file;
  stream = Stream{};
  if (fault_here()) {
    std::fclose(file);
    return false;
  }
  return std::fclose(file) == 0;
}

bool remove_file(const char* name) { return std::remove(name) == 0; }

void* allocate_block(std::size_t size) {
  if (fault_here()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void release_block(void* block) { std::free(block); }

void inject_fault(unsigned long operation, bool short_transfer) {
  failing_operation = operation;
  failing_short = short_transfer;
}

unsigned long operations_done() { return operation_counter; }

}  // namespace kalmur::platform
