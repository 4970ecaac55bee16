/*
 * Loads a symbol SVG from the app's resources, replaces every currentColor with the colour from
 * the id and rasterises it at the requested size.
 */
#include "PelmarikMenu/SymbolImageProvider.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QUrl>

namespace pelmarik {

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const QString name = id.section('/', 0, 0);
  // The colour is the percent-decoded text after the first slash, so "bolt/%23ff8800" gives name
  // "bolt" and colour "#ff8800". No colour means grey.
  const QString colour = QUrl::fromPercentEncoding(id.section(QLatin1Char('/'), 1).toUtf8());
  // Names are our own symbol set only: nothing outside the resources is read.
  QFile file(QStringLiteral(":/pelmarik/symbols/%1.svg").arg(name));
  QImage image;
  if (file.open(QIODevice::ReadOnly)) {
    QByteArray svg = file.readAll();
    svg.replace("currentColor", colour.isEmpty() ? QByteArray("#808080") : colour.toUtf8());
    QBuffer buffer(&svg);
    QImageReader reader(&buffer, "svg");
    // Without a requested size the image is 32 by 32.
    const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(32, 32);
    reader.setScaledSize(wanted);
    image = reader.read();
  }
  // An unknown name leaves a null image, and size reports its size too.
  if (size) *size = image.size();
  return image;
}

}  // namespace pelmarik
