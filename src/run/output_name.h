#pragma once
// The output file's name, derived from the input argument.

#include <string>

namespace kalmur {

// Upper-cases the bytes 'a' to 'z' of the zero-terminated text in place; every other byte, those
// from 0x80 up included, stays as it is.
void upcase_ascii(unsigned char* text);

// Cuts name at its first '.', wherever it stands (a '.' in a directory name included).
void cut_at_first_dot(std::string& name);

// The input name cut at its first '.', upper-cased and followed by ".SRT". Where file systems tell
// letter case apart only the last path element is upper-cased, so the output lies beside the input.
std::string derive_output_name(const char* input_name);

}  // namespace kalmur
