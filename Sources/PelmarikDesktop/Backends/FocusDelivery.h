#pragma once
// Hands the application ids a focus backend learns, on whatever thread, to the
// listener on the main queue: once per change, never after stop.
//
// The listener and the last id are touched on the main queue only, so a
// report queued before stop finds the listener gone and drops itself.

#include <memory>
#include <optional>
#include <string>

#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"

namespace pelmarik {

class FocusDelivery : public std::enable_shared_from_this<FocusDelivery> {
 public:
  static std::shared_ptr<FocusDelivery> create(std::shared_ptr<TaskQueue> mainQueue);

  // From any thread; waits for the main queue (inline when on it).
  void attach(FocusedApplicationListener& listener);
  // After it returns the listener is not called again.
  void detach();

  // From any thread: the application in focus now ("" for none).
  void report(std::string applicationID);

 private:
  explicit FocusDelivery(std::shared_ptr<TaskQueue> mainQueue) : mainQueue(std::move(mainQueue)) {}
  void deliver(const std::string& applicationID);

  const std::shared_ptr<TaskQueue> mainQueue;
  // Main queue only.
  FocusedApplicationListener* listener = nullptr;
  std::optional<std::string> last;
};

}  // namespace pelmarik
