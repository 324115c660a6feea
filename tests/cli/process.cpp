// Helpers for tests that run the real binary as a process of their own: start it, pause and signal it,
// wait for it.
