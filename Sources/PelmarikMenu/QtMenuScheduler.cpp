/*
 * Runs the view model's timers and posted tasks on the Qt event loop through this QObject, and its
 * background repeats on a SerialQueue. Each repeating timer takes a TimerID from one counter and
 * is recorded in mainTimers or backgroundTimers, where cancel looks it up. runLater tasks get no
 * ID and cannot be cancelled.
 */
#include "PelmarikMenu/QtMenuScheduler.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pelmarik {

namespace {
// Rounds to the nearest millisecond: 0.25 s gives 250 and 1.0006 s gives 1001.
int milliseconds(MenuScheduler::Seconds s) { return static_cast<int>(s.count() * 1000.0 + 0.5); }
}  // namespace

QtMenuScheduler::QtMenuScheduler() = default;

QtMenuScheduler::~QtMenuScheduler() { background.shutdown(); }

void QtMenuScheduler::runLater(Seconds delay, Task task) {
  // With this as the context object, Qt drops the task if the scheduler is destroyed first.
  QTimer::singleShot(milliseconds(delay), this, std::move(task));
}

MenuScheduler::TimerID QtMenuScheduler::repeatOnMain(Seconds period, Task task) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(milliseconds(period));
  QObject::connect(timer.get(), &QTimer::timeout, this, std::move(task));
  timer->start();
  const TimerID id = nextID++;
  // The map owns the QTimer until cancel erases it or the scheduler is destroyed.
  mainTimers[id] = std::move(timer);
  return id;
}

MenuScheduler::TimerID QtMenuScheduler::repeatInBackground(Seconds first, Seconds period, Task task) {
  const TimerID id = nextID++;
  auto shared = std::make_shared<Task>(std::move(task));
  // The first run comes sooner than the period; the queue's timers start one period out.
  QTimer::singleShot(milliseconds(first), this, [this, id, shared, period] {
    // A timer cancelled before its first run is no longer in the map, so nothing starts.
    if (!backgroundTimers.count(id)) return;
    background.async([shared] { (*shared)(); });
    backgroundTimers[id] =
        background.scheduleRepeating(std::chrono::duration_cast<SerialQueue::Clock::duration>(period),
                                     std::chrono::milliseconds(500), [shared] { (*shared)(); });
  });
  // The 0 marks a timer that is registered but not yet on the queue; cancel then erases it without
  // calling cancelTimer.
  backgroundTimers[id] = 0;
  return id;
}

void QtMenuScheduler::postToMain(Task task) { QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection); }

void QtMenuScheduler::cancel(TimerID id) {
  if (auto it = mainTimers.find(id); it != mainTimers.end()) {
    // The timer may be the one whose handler is running now.
    it->second->stop();
    // deleteLater frees the timer only once control is back in the event loop.
    it->second.release()->deleteLater();
    mainTimers.erase(it);
  }
  if (auto it = backgroundTimers.find(id); it != backgroundTimers.end()) {
    if (it->second) background.cancelTimer(it->second);
    backgroundTimers.erase(it);
  }
}

}  // namespace pelmarik
