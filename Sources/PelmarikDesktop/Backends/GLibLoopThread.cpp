/*
 * Runs a GLib main loop on a dedicated thread with its own main context, made the thread default
 * there so GDBus dispatches to it. Tasks cross to that thread as heap-allocated std::function
 * objects posted to the context. invokeSync adds a shared flag and condition variable to block the
 * caller until the task has run.
 */
#include "PelmarikDesktop/Backends/GLibLoopThread.h"

#include <glib.h>
#include <pthread.h>

#include <memory>
#include <string>

namespace pelmarik {

namespace {

gboolean runTask(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // One-shot source: it is removed after its single run.
  return G_SOURCE_REMOVE;
}

// Destroy notify for the posted function, called after the run or when the source is dropped, so
// each posted task is freed.
void deleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GLibLoopThread::GLibLoopThread(const char* name)
    : mainContext(g_main_context_new()), loop(g_main_loop_new(mainContext, FALSE)) {
  Mutex startLock;
  std::condition_variable_any started;
  bool running = false;
  thread = std::thread([&, threadName = std::string(name)] {
    // Linux thread names hold at most 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    g_main_context_push_thread_default(mainContext);
    {
      // Notified under the lock: the constructor's locals go once it sees running.
      MutexLock lock(startLock);
      running = true;
      started.notify_all();
    }
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(mainContext);
  });
  threadID = thread.get_id();
  // Waits until the thread has pushed the context, so tasks posted right after construction are
  // dispatched by the loop thread.
  MutexLock lock(startLock);
  while (!running) started.wait(lock);
}

GLibLoopThread::~GLibLoopThread() {
  // Quit is posted as a task so it runs on the loop thread; join then waits for g_main_loop_run to
  // return before the loop and context are freed.
  invoke([this] { g_main_loop_quit(loop); });
  thread.join();
  g_main_loop_unref(loop);
  g_main_context_unref(mainContext);
}

void GLibLoopThread::invoke(std::function<void()> task) {
  g_main_context_invoke_full(mainContext, G_PRIORITY_DEFAULT, runTask, new std::function<void()>(std::move(task)),
                             deleteTask);
}

void GLibLoopThread::invokeSync(const std::function<void()>& task) {
  // Running inline on the loop thread avoids waiting on a task that could only run after this call
  // returns.
  if (std::this_thread::get_id() == threadID) {
    task();
    return;
  }
  auto done = std::make_shared<bool>(false);
  auto doneLock = std::make_shared<Mutex>();
  auto doneSignal = std::make_shared<std::condition_variable_any>();
  invoke([&task, done, doneLock, doneSignal] {
    task();
    {
      MutexLock lock(*doneLock);
      *done = true;
    }
    doneSignal->notify_all();
  });
  MutexLock lock(*doneLock);
  while (!*done) doneSignal->wait(lock);
}

}  // namespace pelmarik
