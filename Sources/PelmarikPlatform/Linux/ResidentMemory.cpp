#include "PelmarikPlatform/Linux/ResidentMemory.h"

#include <malloc.h>
#include <sys/prctl.h>

namespace pelmarik {

void keepResidentMemorySmall() {
  // Both are hints: an older kernel or another C library just keeps its defaults.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace pelmarik
