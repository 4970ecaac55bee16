#pragma once
// SIGTERM (a session's log-out), SIGINT and SIGHUP as a request to quit, handled on the
// Qt event loop: the handler only writes a byte to a pipe whose read end a
// QSocketNotifier watches, so the app quits through its own Quit path (acceleration
// restored, buttons handed back, socket and status file removed).

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace pelmarik {

class QuitSignals final : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; onQuit runs on the event loop, once per burst of signals.
  // One instance per process.
  explicit QuitSignals(std::function<void()> onQuit);
  // The signals' default actions come back.
  ~QuitSignals() override;

  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // False when the pipe could not be made: the signals keep their default actions.
  bool installed() const { return notifier != nullptr; }

 private:
  void drain();

  std::function<void()> onQuit;
  int readEnd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
};

}  // namespace pelmarik
