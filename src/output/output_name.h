#pragma once
// The output file's name, derived from the input argument.

#include <string>

namespace kalmur {

// Cuts name at the first '.' of its last path element; a '.' in a directory name stays.
void cut_at_first_dot(std::string& name);

// The input name cut at the first '.' of its last path element, upper-cased and followed by
// ".SRT", so that the output lies beside the input. Where file systems tell letter case apart only
// the last path element is upper-cased; where the system drops a name's trailing spaces (Windows),
// so does the stem.
std::string derive_output_name(const char* input_name);

}  // namespace kalmur
