#pragma once
// "image://symbol/NAME/COLOUR": one of the app's symbol SVGs drawn in a colour, so the
// popover's symbols take the theme's palette colours like its text does.

#include <QQuickImageProvider>

namespace pelmarik {

class SymbolImageProvider final : public QQuickImageProvider {
 public:
  SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace pelmarik
