#pragma once
// A thread running a GLib main loop of its own, where D-Bus signal handlers
// and asynchronous call replies are dispatched. GDBus delivers those to the
// thread-default context of the thread that subscribed, so subscriptions are
// made on this thread through invokeSync().

#include <condition_variable>
#include <functional>
#include <thread>

#include "PelmarikCore/Support/Mutex.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace pelmarik {

class GLibLoopThread {
 public:
  explicit GLibLoopThread(const char* name);
  // Stops the loop and joins; tasks not yet run are dropped.
  ~GLibLoopThread();
  GLibLoopThread(const GLibLoopThread&) = delete;
  GLibLoopThread& operator=(const GLibLoopThread&) = delete;

  // Runs the task on the loop thread, later.
  void invoke(std::function<void()> task);
  // Runs the task on the loop thread and waits for it; inline on the loop thread.
  void invokeSync(const std::function<void()>& task);

  GMainContext* context() const { return mainContext; }

 private:
  GMainContext* const mainContext;
  GMainLoop* const loop;
  std::thread thread;
  std::thread::id threadID;
};

}  // namespace pelmarik
