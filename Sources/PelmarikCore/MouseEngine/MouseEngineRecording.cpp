// `pelmarikctl record`: the tap's events, streamed to the socket peer as they come.
#include <algorithm>

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/MouseEngine/MouseEngine.h"
#include "PelmarikCore/MouseIntercept/EventRecording.h"
#include "PelmarikCore/MouseIntercept/MouseInterceptor.h"

namespace pelmarik {

namespace {

constexpr auto recordIdleProbe = std::chrono::seconds(1);

std::string answerLine(bool ok, std::string message) {
  AgentResponse answer;
  answer.ok = ok;
  answer.message = std::move(message);
  return AgentJSON::encode(answer) + "\n";
}

}  // namespace

void MouseEngine::handleRecord(const AgentRecordRequest& request, const std::function<bool(std::string_view)>& send) {
  if (!interceptor().isRunning()) {
    send(answerLine(false, "the event tap is not running, so there are no events to record"));
    return;
  }
  EventRecording recording(interceptor().recorder(), *interceptPorts.clock);
  if (!recording.started()) {
    send(answerLine(false, "another recording is running"));
    return;
  }
  if (!send(answerLine(true, "recording"))) return;

  using SteadyClock = std::chrono::steady_clock;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(request.seconds);
  bool engineStopped = false;
  bool peerGone = false;
  auto lastSent = SteadyClock::now();
  while (!peerGone) {
    {
      MutexLock lock(stateLock);
      // The engine's end must not wait for the recording's.
      engineStopped = stopFlag || !workerThreadRunning;
      if (engineStopped || SteadyClock::now() >= deadline) break;
      // A drain every period; stop() wakes it at once.
      batchDone.wait_until(lock, std::min(deadline, SteadyClock::now() + recordDrainPeriod));
    }
    std::string lines = recording.take();
    // A peer that left is noticed only by a send: while no events come, an empty
    // line (which readers skip) goes out now and then, so the recorder is not held.
    if (lines.empty() && SteadyClock::now() - lastSent >= recordIdleProbe) lines.push_back('\n');
    if (lines.empty()) continue;
    peerGone = !send(lines);
    lastSent = SteadyClock::now();
  }
  const std::string rest = recording.finish();
  if (peerGone || (!rest.empty() && !send(rest)) || engineStopped) return;
  send(encodeRecordEnd(AgentRecordEnd{recording.events(), recording.dropped()}));
}

}  // namespace pelmarik
