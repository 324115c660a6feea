#include "io/progress.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "io/messages.h"
#include "platform/console.h"

namespace kalmur {
namespace {

using Clock = std::chrono::steady_clock;

// The longest line drawn: a phase word, a number and a sign.
inline constexpr std::size_t LINE_SIZE = 48;
// Calls of show_progress between two looks at the clock: a look costs more than a unit.
inline constexpr unsigned CALLS_BETWEEN_LOOKS = 256;
// The least time between two drawings, so that a fast phase does not flood the terminal.
inline constexpr std::chrono::milliseconds REDRAW_PAUSE{100};

unsigned threshold_ms = 1000;
bool may_show = false;  // standard error is a terminal, and the run goes on
Clock::time_point started;
Clock::time_point last_drawn;
unsigned calls = 0;
// The length of the line that stands on the terminal now (0: none). Read by end_progress from a
// signal handler.
volatile std::sig_atomic_t drawn_length = 0;
std::size_t width = 80;

// Writes CR, as many spaces as the line had, and CR: the cursor back at the line's start.
void erase_line() {
  const auto length = static_cast<std::size_t>(drawn_length);
  if (length == 0) return;
  char blank[LINE_SIZE + 2];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', length);
  blank[length + 1] = '\r';
  platform::write_error_console(blank, length + 2);
  drawn_length = 0;
}

// The line's text for phase, done of total: the phase's word from the message table and the
// share done in percent, or the word alone for sorting.
std::size_t compose(ProgressPhase phase, std::uint64_t done, std::uint64_t total, char* text) {
  const MessageNumber word = phase == ProgressPhase::READING   ? MSG_PROGRESS_READING
                             : phase == ProgressPhase::SORTING ? MSG_PROGRESS_SORTING
                                                               : MSG_PROGRESS_WRITING;
  const std::string_view name = message_text(word);
  std::size_t length = name.copy(text, LINE_SIZE - 8);
  if (phase == ProgressPhase::SORTING || total == 0) return length;
  const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
  char digits[DECIMAL_SIZE];
  text[length++] = ' ';
  length += decimal_text(percent, digits).copy(text + length, 3);
  text[length++] = ' ';
  text[length++] = '%';
  return length;
}

// Draws text over the line: CR, the text, and where the line before was longer, spaces over its
// rest and the text once more, so that the cursor stands behind the text.
void draw(const char* text, std::size_t length) {
  // Shorter than the terminal's width, so that the terminal never wraps it.
  if (length + 1 >= width) return;
  char out[2 * LINE_SIZE + 2];
  std::size_t total = 0;
  out[total++] = '\r';
  std::memcpy(out + total, text, length);
  total += length;
  const auto before = static_cast<std::size_t>(drawn_length);
  if (before > length) {
    std::memset(out + total, ' ', before - length);
    total += before - length;
    out[total++] = '\r';
    std::memcpy(out + total, text, length);
    total += length;
  }
  platform::write_error_console(out, total);
  drawn_length = static_cast<std::sig_atomic_t>(length);
}

}  // namespace

void begin_progress() {
  started = Clock::now();
  last_drawn = started;
  may_show = platform::is_terminal(platform::STANDARD_ERROR);
  if (may_show) width = platform::terminal_width(platform::STANDARD_ERROR);
}

void show_progress(ProgressPhase phase, std::uint64_t done, std::uint64_t total) {
  if (!may_show) return;
  if (++calls < CALLS_BETWEEN_LOOKS && done < total) return;
  calls = 0;
  const Clock::time_point now = Clock::now();
  if (now - started < std::chrono::milliseconds(threshold_ms)) return;
  if (drawn_length != 0 && now - last_drawn < REDRAW_PAUSE) return;
  last_drawn = now;
  char text[LINE_SIZE];
  const std::size_t length = compose(phase, done, total, text);
  draw(text, length);
}

void pause_progress() {
  erase_line();
  calls = 0;
}

void clear_progress_for_line() { erase_line(); }

void redraw_progress() {
  // Drawn again by the next look at the clock, so that a stop's lines are not followed by it.
  calls = CALLS_BETWEEN_LOOKS;
}

void end_progress() {
  may_show = false;
  erase_line();
}

#ifdef KALMUR_FAULT_SEAM
void set_progress_threshold(unsigned threshold) { threshold_ms = threshold; }
#endif

}  // namespace kalmur
