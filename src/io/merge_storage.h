#pragma once
// The merge's temporary storage: one private file in the current directory, the control file's,
// that holds the sorted segments of index records of a run beyond the limits while they are merged.
// It is unnamed where the system has such files; a named one (mode 0600, a fresh name) is removed
// by every stop, every stop signal and the end of the merge, so that no run leaves it behind.

#include "io/checked_io.h"

namespace kalmur {

// What messages call the storage when it has no name of its own.
inline constexpr char MERGE_STORAGE_NAME[] = "Zwischendatei";

// The one owner of the storage's descriptor; its name, when it has one, is known to the stop path
// and to the signal handler from the moment the file exists. Move-only through File.
struct MergeStorage {
  File file;
};

// Creates the storage; a failure stops the run with "Datei kann nicht angelegt werden".
MergeStorage create_merge_storage_or_stop();

// Closes the storage and removes its name, if it has one.
void release_merge_storage(MergeStorage& storage);

// Removes the storage's name, if it has one. Safe inside a signal handler.
void discard_merge_storage();

}  // namespace kalmur
