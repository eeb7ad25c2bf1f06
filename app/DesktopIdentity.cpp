/*
 * Derives the names the desktop sees, and the themed icon it looks up, from one generated
 * application id.
 */
#include "app/DesktopIdentity.h"

#include <QGuiApplication>
#include <QIcon>

#include "generated/Identity.h"

QString applicationId() { return QStringLiteral(KELTO_APP_ID); }

QStringList supportedMimeTypes() {
    return QStringLiteral(KELTO_MIME_TYPES).split(u';', Qt::SkipEmptyParts);
}

void applyDesktopIdentity() {
    QGuiApplication::setDesktopFileName(applicationId());
    QIcon builtIn;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(applicationId(), builtIn));
}

QString trackObjectPath(int deviceId) {
    QString base = applicationId();
    // D-Bus object paths allow no dots, so example.kelto.Mp3Player with device 3 gives
    // /example/kelto/Mp3Player/track/3.
    base.replace(QLatin1Char('.'), QLatin1Char('/'));
    return QStringLiteral("/%1/track/%2").arg(base).arg(deviceId);
}
