#pragma once
// The operating system's side of the file layer: the bare system calls behind the operations of
// file_io.h, one file per system (file_io_posix.cpp, file_io_windows.cpp). None of them passes the
// fault seam: file_io.cpp passes it once for every system, and then calls these. Each reports as
// its namesake in file_io.h does. Included only by the layer's own files.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_io.h"

namespace kalmur::platform::system {

// The status lookups of file_io.h.
bool status_of(int fd, FileStatus& status);
bool status_of_name(const char* name, bool follow_links, FileStatus& status);
bool status_at(int directory, const char* leaf, FileStatus& status);
bool status_of_directory(int held, const std::string& path, FileStatus& status);

// The opens of file_io.h.
int open_read_write(const char* name);
int open_read_write_at(int directory, const char* leaf);
int open_or_create_at(int directory, const char* leaf, unsigned mode, bool& created);

// The holds of file_io.h.
bool hold_directory(const std::string& directory, int& held);
bool hold_directory_at(int directory, const char* leaf, int& held);

// The walk of resolve_name in file_io.h.
ResolvedName resolve_name(int start, const std::string& start_path, const std::string& name);

// The locks of file_io.h; busy is false when they are called.
bool lock_exclusive(int fd, int patience_ms, bool& busy);
bool lock_for_update(int fd, int patience_ms, bool& busy);

// One transfer at offset of at most length bytes, of which the system may move fewer: the number
// moved, 0 at the file's end (read_piece), -1 on failure. read_at and write_at repeat them.
std::int64_t read_piece(int fd, std::int64_t offset, unsigned char* bytes, std::size_t length);
std::int64_t write_piece(int fd, std::int64_t offset, const unsigned char* bytes,
                         std::size_t length);

// Readies fd for append_piece: every write goes at the file's end as it is at that moment, in the
// same step, and leaves the position behind the bytes written. What leave_append_mode needs to put
// the descriptor back is stored in saved. False on failure (then nothing is to be put back).
bool enter_append_mode(int fd, int& saved);
void leave_append_mode(int fd, int saved);

// One write of at most length bytes at the file's end: the number written, -1 on failure.
std::int64_t append_piece(int fd, const unsigned char* bytes, std::size_t length);

// Where fd stands, in bytes from the file's start; -1 on failure.
std::int64_t position_of(int fd);

bool truncate_file(int fd, std::int64_t length);
bool discard_range(int fd, std::int64_t offset, std::int64_t length);

// Closes fd, which is open; false when the close reported an error.
bool close_file(int fd);

bool check_delayed_writes(int& fd);

// The creation of create_temp_file in file_io.h.
int create_temp_file(int held, const std::string& directory, char* name_buffer,
                     std::size_t capacity);

// True where the system has files without a name (some file systems may still refuse them).
bool has_unnamed_files();

// The two kinds of file that create_private_file in file_io.h makes, in the current directory:
// an unnamed one, or else a named one whose name is stored in name_buffer (capacity bytes,
// zero-terminated). NO_FILE on failure.
int create_unnamed_private_file();
int create_named_private_file(char* name_buffer, std::size_t capacity);

// The creation of create_unnamed_file and the naming of name_unnamed_file in file_io.h, where the
// system has unnamed files.
int create_unnamed_file(int held, bool& unnamed);
bool name_unnamed_file(int fd, int held, char* name_buffer, std::size_t capacity);

// Asks the system to back a large memory block with large pages where it can, so that an access
// at random within it costs fewer address translations; does nothing for a small one.
void advise_large_block(void* block, std::size_t size);

bool set_mode(int fd, unsigned mode, const FileStatus& input);
bool flush_to_disk(int fd);
bool flush_directory(int held, const char* name);
bool rename_replacing(int held, const char* from, const char* to);

}  // namespace kalmur::platform::system
