#include "PelmarikCore/MouseIntercept/PromptWakeUps.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace pelmarik {

namespace {

// The kernel's struct sched_attr (glibc has no wrapper for it).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for normal threads: the requested slice, in ns
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t utilMin;
  std::uint32_t utilMax;
};

constexpr unsigned long kTimerSlackNs = 1;
constexpr std::uint64_t kSliceNs = 100'000;  // the shortest the kernel accepts

}  // namespace

void askForPromptWakeUps() {
  ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
  attr.size = sizeof attr;
  attr.runtime = kSliceNs;
  ::syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

}  // namespace pelmarik
