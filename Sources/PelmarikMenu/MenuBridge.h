#pragma once
// The view model as QML sees it: one `view` map, rebuilt after every change, that
// holds the status and every text and condition the screens show, and one invokable
// per user action. QML binds one way to `view` and acts only through these calls.

#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "PelmarikCtl/CtlDoctorChecks.h"
#include "PelmarikMenu/Model/MenuViewModel.h"

namespace pelmarik {

class MenuBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

 public:
  // simulated: the engine runs on the virtual receiver, which the header says.
  MenuBridge(std::shared_ptr<MenuViewModel> model, bool simulated);

  QVariantMap view() const { return current; }
  MenuViewModel& model() { return *vm; }

  // Called by Quit after the view model has shut down.
  std::function<void()> onQuit;
  // The doctor's findings, shown with their remedies on the no-permission screen; looked
  // for when the screen appears and again on its button. Empty: none are shown.
  std::function<std::vector<DoctorFinding>()> doctor;
  // The wall clock of the pairing lock's countdown; pictures fix it to the status's time.
  std::function<std::int64_t()> nowUnixMs = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };

  Q_INVOKABLE void selectTab(const QString& tab);
  Q_INVOKABLE void setMode(const QString& mode);
  // 0 = all applications, 1 = the application that had the focus.
  Q_INVOKABLE void selectScrollTarget(int index);
  Q_INVOKABLE void toggle(const QString& name, bool on);
  Q_INVOKABLE void sliderPressed(const QString& name);
  Q_INVOKABLE void sliderMoved(const QString& name, double value);
  Q_INVOKABLE void sliderReleased(const QString& name);
  Q_INVOKABLE void setDPI(int dpi);
  Q_INVOKABLE void setWheelMode(const QString& raw);
  Q_INVOKABLE void setReportRate(int hz);
  Q_INVOKABLE void setButtonAction(const QString& slot, int actionIndex);
  Q_INVOKABLE void setLowBatteryThreshold(int percent);
  Q_INVOKABLE void useSystemTrackingSpeed();
  Q_INVOKABLE void selectSlot(int slot);
  Q_INVOKABLE void armUnpair(int slot);
  Q_INVOKABLE void unpair(int slot);
  Q_INVOKABLE void startBoltDiscovery();
  Q_INVOKABLE void cancelBoltPairing();
  Q_INVOKABLE void pair(const QString& address, const QString& name);
  Q_INVOKABLE void openPairingLock();
  Q_INVOKABLE void cancelReceiverPairing();
  Q_INVOKABLE void resetPeakHz();
  Q_INVOKABLE void resetSettings();
  Q_INVOKABLE void reloadConfig();
  Q_INVOKABLE void reprobeHardware();
  Q_INVOKABLE void openConfigFile();
  Q_INVOKABLE void requestAccessibilityPermission();
  Q_INVOKABLE void quit();

  // Rebuilds `view` from the view model; the model's onChange calls it.
  void rebuild();

 Q_SIGNALS:
  void viewChanged();

 private:
  const std::shared_ptr<MenuViewModel> vm;
  const bool simulated;
  QVariantMap current;
  bool lockFlow = false;                       // the receiver open pairs through its lock: unpair by receiver command
  std::optional<QVariantList> doctorProblems;  // absent: look again when the screen shows
};

}  // namespace pelmarik
