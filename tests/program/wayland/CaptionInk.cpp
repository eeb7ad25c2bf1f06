// Prints the ink width, in device pixels at a scale factor, of each single-line caption of
// the window drawn unclipped: "<width> <caption>" per line. The caption is painted by Qt's
// raster engine at that device pixel ratio and measured as the HiDPI test measures its
// screenshots (columns holding a dark pixel), so a caption clipped anywhere, not only at the
// window's edge, is caught. Fonts as the window chooses them: Tahoma and Segoe UI by pixel
// size, with the same metric-compatible substitutes.
//   caption-ink <scale>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

#include "generated/Identity.h"

namespace {
int inkWidth(const QImage& image) {
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QRgb rgb = image.pixel(x, y);
            if (std::min({qRed(rgb), qGreen(rgb), qBlue(rgb)}) < 160) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const QStringList closest{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                              QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), closest);
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), closest);
    struct Caption {
        const char* family;
        int pixels;
        QString text;
    };
    const Caption captions[] = {
        {"Tahoma", 11, QStringLiteral("Volume:")},
        {"Tahoma", 11, QStringLiteral("Music Playing:")},
        {"Segoe UI", 20, QStringLiteral(KELTO_WEB_ADDRESS)},
    };
    for (const Caption& caption : captions) {
        QFont font(QString::fromLatin1(caption.family));
        font.setPixelSize(caption.pixels);
        QImage image(int(400 * scale), int(60 * scale), QImage::Format_RGB32);
        image.fill(QColor(216, 216, 216));
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(10, 40), caption.text);
        painter.end();
        std::printf("%d %s\n", inkWidth(image), qPrintable(caption.text));
    }
    return 0;
}
