#pragma once
// The app's presence on the desktop: a tray icon whose click opens the popover next to
// it (or next to the pointer where the tray does not say where the icon is), a context
// menu with Open, the mode switch and Quit; or, with no tray host or with --window, the
// same content in a normal small window whose closing quits. The tray's popover exists
// only while open: its QML engine and scene are made on each open and released on close.

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
class QQuickView;
class QSystemTrayIcon;

namespace pelmarik {

class MenuBridge;

class TrayShell final : public QObject {
  Q_OBJECT

 public:
  TrayShell(MenuBridge& bridge, bool forceWindow);
  ~TrayShell() override;

  bool usesTray() const { return tray != nullptr; }
  void togglePopover();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showPopover();
  void hidePopover();
  void createView();
  void releaseView();
  void applySymbol(const QString& symbol);
  void placeNearIcon();
  void writeControlMap();

  MenuBridge& bridge;
  std::unique_ptr<QQuickView> view;
  std::unique_ptr<QSystemTrayIcon> tray;
  std::unique_ptr<QMenu> menu;
  QAction* customAction = nullptr;
  QAction* systemAction = nullptr;
  bool shown = false;
  QString controlMapPath;  // $PELMARIK_UI_MAP: where scripted tests find the controls
};

// Loads the popover content into a view bound to the bridge.
std::unique_ptr<QQuickView> makePopoverView(MenuBridge& bridge);

}  // namespace pelmarik
