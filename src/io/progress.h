#pragma once
// The progress line of a long run: where standard error is a terminal and a run has lasted a
// second, one line there tells the phase and how far it is ("Lesen 42 %"), rewritten in place
// with CR and spaces only (no escape sequences), shorter than the terminal's width. Every other
// line, on either stream, clears it first and has it drawn again after; the end of the run, a
// stop and a stop signal clear it for good. Nothing where standard error is no terminal.

#include <cstdint>

namespace kalmur {

// The phases that the line tells: done of total bytes read or written; sorting without a count.
enum class ProgressPhase { READING, SORTING, WRITING };

// Starts the clock and decides once whether the line may show at all.
void begin_progress();

// Shows how far the run is, where the line may show and the run has lasted long enough; cheap
// enough to be called for every unit.
void show_progress(ProgressPhase phase, std::uint64_t done, std::uint64_t total);

// Clears the line, if shown, and lets no line show until show_progress is called again: before
// the run waits for a lock, which says so itself.
void pause_progress();

// Clears the line, if shown, before another line goes out on either stream; redraw_progress draws
// it again after that line.
void clear_progress_for_line();
void redraw_progress();

// Clears the line for good: at the end of a run and at a stop. Safe inside a signal handler.
void end_progress();

#ifdef KALMUR_FAULT_SEAM
// Test seam: the line may show once a run has lasted threshold_ms milliseconds (1000 otherwise).
void set_progress_threshold(unsigned threshold_ms);
#endif

}  // namespace kalmur
