#include "PelmarikDesktop/Backends/FocusDelivery.h"

namespace pelmarik {

std::shared_ptr<FocusDelivery> FocusDelivery::create(std::shared_ptr<TaskQueue> mainQueue) {
  return std::shared_ptr<FocusDelivery>(new FocusDelivery(std::move(mainQueue)));
}

void FocusDelivery::attach(FocusedApplicationListener& newListener) {
  mainQueue->sync([&] {
    listener = &newListener;
    last.reset();
  });
}

void FocusDelivery::detach() {
  mainQueue->sync([&] { listener = nullptr; });
}

void FocusDelivery::report(std::string applicationID) {
  // Held weakly: a queued report must not keep the delivery, and with it the
  // queue, alive on the queue's own thread.
  mainQueue->async([weak = weak_from_this(), id = std::move(applicationID)] {
    if (auto self = weak.lock()) self->deliver(id);
  });
}

void FocusDelivery::deliver(const std::string& applicationID) {
  if (!listener || last == applicationID) return;
  last = applicationID;
  listener->focusedApplicationChanged(applicationID);
}

}  // namespace pelmarik
