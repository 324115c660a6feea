#pragma once
// German order (DIN 5007, variant 1) for keys: every Latin letter with a diacritic that the
// encoding holds as its base letter (Ä, Ö, Ü as A, O, U; é, è, à, ç, ñ, å likewise), ß as SS, æ as
// AE, œ as OE, and lower and upper case alike, in capitals. Keys so folded compare as bytes as
// every key does, so that the control file stays sorted by its key bytes.

#include <cstddef>

namespace kalmur {

// The encodings of key text that the fold knows.
enum class TextEncoding { CP437, CP1252, UTF8 };

// What key texts showed, for the guess of their encoding: UTF-8 where they are valid UTF-8 and
// hold a multi-byte character.
struct EncodingGuess {
  bool valid_utf8 = true;
  bool multibyte = false;
};

// German order for a run's keys. While guessing, the keys are looked at for the guess only.
struct DinOrder {
  bool guessing = false;
  TextEncoding encoding = TextEncoding::CP437;
  EncodingGuess guess;
};

// Folds text[0, length), up to its first CR or LF, character by character into out (room bytes):
// a character whose folded form does not fit ends the folding, so that ß never leaves one S. In
// UTF-8 a byte that begins no valid character stands for itself. Returns the bytes written.
std::size_t fold_din(const unsigned char* text, std::size_t length, TextEncoding encoding,
                     unsigned char* out, std::size_t room);

// Notes what text[0, length), up to its first CR or LF, shows for the guess. A character cut off by
// length is no invalid one.
void note_for_guess(const unsigned char* text, std::size_t length, EncodingGuess& guess);

// The encoding that guess calls for: UTF-8 or code page 437 (never Windows-1252, which a caller
// must name).
TextEncoding guessed_encoding(const EncodingGuess& guess);

}  // namespace kalmur
