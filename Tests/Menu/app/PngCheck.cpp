// menu-png-check FILE...: fails unless each file is a PNG drawn at 2x (832 pixels
// wide for the 416-point popover) with more than a handful of colours, i.e. not blank.

#include <QGuiApplication>
#include <QImage>
#include <QSet>

#include <cstdio>

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const QImage image(QString::fromLocal8Bit(argv[i]));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() <= 16; y += 3)
      for (int x = 0; x < image.width() && colours.size() <= 16; x += 3) colours.insert(image.pixel(x, y));
    const char* problem = image.isNull()         ? "missing or not an image"
                          : image.width() != 832 ? "not 832 pixels wide (416 points at 2x)"
                          : colours.size() <= 16 ? "blank (16 colours or fewer)"
                                                 : nullptr;
    if (problem) {
      std::fprintf(stderr, "%s: %s\n", argv[i], problem);
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
