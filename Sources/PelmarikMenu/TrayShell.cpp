/*
 * Shows the app either as a tray icon with a context menu and a frameless popover, or, when forced
 * or without a tray host, as a normal window whose closing quits. The popover's QQuickView is
 * created on open and released just after close, so showPopover, hidePopover and releaseView keep
 * shown and view in step. The model's status-item callback keeps the tray symbol current. When
 * PELMARIK_UI_MAP is set, each drawn frame rewrites a file listing the named controls' centres.
 */
#include "PelmarikMenu/TrayShell.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <malloc.h>

#include <functional>

#include "PelmarikCore/Support/PlatformTexts.h"
#include "PelmarikMenu/MenuBridge.h"
#include "PelmarikMenu/SymbolImageProvider.h"

namespace pelmarik {

namespace {
constexpr int kPopoverWidth = 416;
constexpr int kGap = 6;
}  // namespace

// Each call builds a fresh view with its own engine and symbol provider, with the bridge exposed
// to QML as "menu"; the window follows the QML root's size.
std::unique_ptr<QQuickView> makePopoverView(MenuBridge& bridge) {
  auto view = std::make_unique<QQuickView>();
  view->engine()->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
  view->rootContext()->setContextProperty(QStringLiteral("menu"), &bridge);
  view->setResizeMode(QQuickView::SizeViewToRootObject);
  view->setColor(QGuiApplication::palette().color(QPalette::Window));
  view->setSource(QUrl(QStringLiteral("qrc:/pelmarik/qml/Popover.qml")));
  view->setTitle(QStringLiteral("pelmarik"));
  return view;
}

TrayShell::TrayShell(MenuBridge& bridgeRef, bool forceWindow) : bridge(bridgeRef) {
  auto& model = bridge.model();
  controlMapPath = qEnvironmentVariable("PELMARIK_UI_MAP");
  // The tray needs both an unforced start and a tray host; otherwise the app runs as a window.
  if (!forceWindow && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray = std::make_unique<QSystemTrayIcon>();
    tray->setToolTip(QStringLiteral("pelmarik"));
    menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Open"), this, [this] { showPopover(); });
    menu->addSeparator();
    auto* modes = new QActionGroup(menu.get());
    customAction = menu->addAction(QStringLiteral("Custom Override"), this, [this] { bridge.setMode("custom"); });
    systemAction = menu->addAction(QString::fromUtf8(PlatformTexts::systemDefaultModeName), this,
                                   [this] { bridge.setMode("default"); });
    for (auto* action : {customAction, systemAction}) {
      action->setCheckable(true);
      modes->addAction(action);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"), this, [this] { bridge.quit(); });
    // The check marks are read from the bridge's view each time the menu opens, so they match a
    // mode changed elsewhere.
    QObject::connect(menu.get(), &QMenu::aboutToShow, this, [this] {
      const bool custom = bridge.view().value("custom").toBool();
      customAction->setChecked(custom);
      systemAction->setChecked(!custom);
    });
    tray->setContextMenu(menu.get());
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      // Single and double clicks toggle the popover; other activation reasons are ignored.
      if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) togglePopover();
    });
    // Starts with the running symbol until the model reports another one.
    applySymbol(QString::fromUtf8(MenuViewModel::symbolTapRunning));
    tray->show();
  } else {
    createView();
    view->setFlags(Qt::Window);
    // In window mode, hiding the window means quitting.
    QObject::connect(view.get(), &QQuickView::visibleChanged, this, [this](bool visible) {
      if (!visible) bridge.quit();
    });
    view->show();
    shown = true;
    // The window is open from the start, so the model is told, as it is for an opened popover.
    model.popoverDidOpen();
  }
  model.onStatusItemChange = [this](const std::string& symbol, const std::string&) {
    applySymbol(QString::fromStdString(symbol));
  };
}

TrayShell::~TrayShell() = default;

void TrayShell::applySymbol(const QString& symbol) {
  if (!tray) return;
  // Any symbol other than the running one shows the warning icon.
  const bool running = symbol == QLatin1String(MenuViewModel::symbolTapRunning);
  const QString name = running ? QStringLiteral("pelmarik-symbolic") : QStringLiteral("pelmarik-warning-symbolic");
  // The theme's copy lets the panel recolour it for a light or dark panel; ours is the fallback.
  tray->setIcon(QIcon::fromTheme(name, QIcon(QStringLiteral(":/pelmarik/icons/%1.svg").arg(name))));
}

void TrayShell::togglePopover() {
  if (shown)
    hidePopover();
  else
    showPopover();
}

void TrayShell::showPopover() {
  // In window mode the view is never hidden or released, so opening only brings it forward.
  if (!tray) {
    view->raise();
    view->requestActivate();
    return;
  }
  if (shown) return;
  bridge.model().popoverDidOpen();
  // The view may have been released since the last close.
  if (!view) createView();
  // The width is set before placing, since placement uses the fixed width and the view's current
  // height.
  view->setWidth(kPopoverWidth);
  placeNearIcon();
  view->show();
  view->raise();
  view->requestActivate();
  shown = true;
}

void TrayShell::hidePopover() {
  if (!shown) return;
  // shown is cleared before hiding, so the activeChanged handler, which hiding can trigger, does
  // not re-enter hidePopover.
  shown = false;
  view->hide();
  bridge.model().popoverDidClose();
  // Not from within the view's own signal or event handling.
  QTimer::singleShot(0, this, [this] { releaseView(); });
}

void TrayShell::createView() {
  view = makePopoverView(bridge);
  view->installEventFilter(this);
  if (tray) {
    view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // A click outside moves the focus away: that closes the popover.
    QObject::connect(view.get(), &QWindow::activeChanged, this, [this] {
      // Only while shown, so a deactivation during hide or before the first show does nothing.
      if (shown && !view->isActive()) hidePopover();
    });
  }
  // Connected per view, because each view is recreated on open.
  if (!controlMapPath.isEmpty()) {
    // After each drawn frame, when the layout has settled.
    QObject::connect(
        view.get(), &QQuickWindow::frameSwapped, this, [this] { writeControlMap(); }, Qt::QueuedConnection);
  }
}

// The popover is closed most of the time: its engine, scene and caches are given back
// until the next open, and so are the heap pages they leave free.
void TrayShell::releaseView() {
  // The popover may have reopened before this ran; in that case the view is kept.
  if (shown || !view) return;
  view.reset();
  // Runs the deferred deletes the view's teardown queued, so their memory is free before the trim.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // glibc's malloc_trim(0) returns free heap pages to the system.
  malloc_trim(0);
}

void TrayShell::placeNearIcon() {
  const QRect icon = tray->geometry();
  // Without icon geometry, the cursor becomes the anchor.
  const QPoint anchor = icon.isValid() ? icon.center() : QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  // Before the first layout the height may be 0, so 600 is assumed.
  const int height = view->height() > 0 ? view->height() : 600;
  int x = anchor.x() - kPopoverWidth / 2;
  // A panel at the top opens the popover below the icon, one at the bottom above it.
  int y = anchor.y() < area.center().y() ? anchor.y() + (icon.isValid() ? icon.height() / 2 : 0) + kGap
                                         : anchor.y() - (icon.isValid() ? icon.height() / 2 : 0) - kGap - height;
  // For example, an icon centred at (1800, 12) with height 24 on a 1920 by 1080 area starting at
  // (0, 0) gives x = 1800 − 208 = 1592, clamped to 1919 − 416 = 1503, and y = 12 + 12 + 6 = 30.
  // The max keeps the range from inverting on a screen narrower or shorter than the popover.
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() - kPopoverWidth));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - height));
  view->setPosition(x, y);
}

// One line per visible, enabled named control: "name<TAB>x<TAB>y", the centre in window
// coordinates, so a script can click it with xdotool without knowing the layout.
void TrayShell::writeControlMap() {
  QByteArray lines;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    // An invisible item hides its whole subtree; a disabled named item is skipped, but its
    // children are still walked.
    if (!item->isVisible()) return;
    if (!item->objectName().isEmpty() && item->isEnabled()) {
      const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      lines += item->objectName().toUtf8() + '\t' + QByteArray::number(qRound(centre.x())) + '\t' +
               QByteArray::number(qRound(centre.y())) + '\n';
    }
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(view->contentItem());
  // Writing to a .tmp file and renaming it means a reader sees a whole file or no file, never a
  // partial one.
  QFile file(controlMapPath + QStringLiteral(".tmp"));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(lines);
    file.close();
    QFile::remove(controlMapPath);
    file.rename(controlMapPath);
  }
}

bool TrayShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view.get() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && tray) {
    hidePopover();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace pelmarik
