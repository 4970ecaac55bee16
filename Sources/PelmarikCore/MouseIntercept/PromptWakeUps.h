#pragma once
// For the glide's timer thread: 120 ticks a second are only smooth if each wake-up
// comes close to its deadline, also while other programs keep the CPUs busy.

namespace pelmarik {

// Asks the kernel, for the calling thread, for no timer slack and a short time slice
// (0.1 ms), so that its wake-ups preempt a busy CPU sooner instead of at the next
// scheduler tick. Best effort: a kernel without custom slices (before Linux 6.12)
// keeps its defaults; the thread's policy and nice value stay as they are.
void askForPromptWakeUps();

}  // namespace pelmarik
