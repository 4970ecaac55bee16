#pragma once
// The view model's timers on Qt's main event loop; the status-bar watcher runs on its
// own background queue so the closed app does not wake the main thread for it.

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

#include "PelmarikCore/Support/SerialQueue.h"
#include "PelmarikMenu/Model/MenuScheduler.h"

namespace pelmarik {

class QtMenuScheduler final : public QObject, public MenuScheduler {
 public:
  QtMenuScheduler();
  ~QtMenuScheduler() override;

  Clock::time_point now() const override { return Clock::now(); }
  void runLater(Seconds delay, Task task) override;
  TimerID repeatOnMain(Seconds period, Task task) override;
  TimerID repeatInBackground(Seconds first, Seconds period, Task task) override;
  void postToMain(Task task) override;
  void cancel(TimerID id) override;

 private:
  SerialQueue background{"com.pelmarik.menu.barwatch"};
  std::map<TimerID, std::unique_ptr<QTimer>> mainTimers;
  std::map<TimerID, SerialQueue::TimerID> backgroundTimers;
  TimerID nextID = 1;
};

}  // namespace pelmarik
