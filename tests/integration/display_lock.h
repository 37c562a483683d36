#pragma once

namespace pralo::test {

// Pointer, keyboard focus and screen belong to the whole X server, so tests of
// one display run one at a time, even from several test processes. One lock
// per process, taken on first use and held until the process ends.
void holdDisplayLock();

}  // namespace pralo::test
