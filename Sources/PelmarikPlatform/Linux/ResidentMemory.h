#pragma once
// A background process's resident memory kept to what it uses.

namespace pelmarik {

// Call first thing in main, before any thread starts: no transparent huge
// pages (where the system gives them to every anonymous mapping, each
// thread's stack would take 2 MiB of memory for a few KiB of use), and two
// malloc arenas instead of one per core and thread (nothing here allocates
// per event, so the threads never wait on each other for them).
void keepResidentMemorySmall();

}  // namespace pelmarik
