#pragma once
// A std::mutex that clang's thread-safety analysis can see, and the scoped
// lock that goes with it. libstdc++'s own types carry no annotations.
//
// Waiting: MutexLock is BasicLockable, so std::condition_variable_any waits on
// it. Write the wait as a loop in the function that holds the lock,
//   while (!ready) cv.wait(lock);
// so the analysis sees every guarded read under the lock (a predicate lambda
// is analysed on its own and would not be).

#include <mutex>

#include "PelmarikCore/Support/ThreadAnnotations.h"

namespace pelmarik {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex.lock(); }
  void unlock() RELEASE() { mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex.try_lock(); }

  // For code paths the analysis cannot follow (callbacks run under the lock).
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : held(m) { held.lock(); }
  ~MutexLock() RELEASE() {
    if (locked) held.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // BasicLockable, for std::condition_variable_any and for a stretch without
  // the lock (never call out while holding one).
  void lock() ACQUIRE() {
    held.lock();
    locked = true;
  }
  void unlock() RELEASE() {
    locked = false;
    held.unlock();
  }

 private:
  Mutex& held;
  bool locked = true;
};

}  // namespace pelmarik
