#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmapCache>
#include <cstdio>

#include "app/DesktopIdentity.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/MprisBridge.h"
#include "app/MusicAddress.h"
#include "app/OpenRequests.h"
#include "platform/audio/pulse/PulseBackend.h"
#include "platform/dbus/ApplicationService.h"
#include "platform/dbus/MprisService.h"
#include "platform/unix/TerminationSignals.h"
#include "platform/widgets/DisplayLoss.h"
#include "platform/widgets/RadioMenuItemAccessibility.h"

int main(int argc, char** argv) {
    const LaunchTokens launchTokens = launchTokensFromEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelto-mp3-player"));

    // A start with files while a copy runs hands them to it and ends; relative paths are this
    // start's, so they are made whole here.
    const QStringList handed = urisOfArguments(app.arguments().mid(1), QDir::currentPath());
    ApplicationService application(applicationId());
    if (handed.isEmpty()) {
        application.registerOnSessionBus();
    } else {
        switch (application.handOverOrTakeName(handed, launchTokens)) {
            case ApplicationService::HandOver::Done:
                return 0;
            case ApplicationService::HandOver::NotAnswered:
                std::fprintf(stderr, "kelto-mp3-player: the running player did not take %s (%s)\n",
                             qPrintable(handed.first()), qPrintable(application.error()));
                return 1;
            case ApplicationService::HandOver::OwnCopy:
                break;
        }
    }

    // Each open dialog brings icons of its own, and Qt caches their pixmaps under keys of
    // those icons, never asked for again: with any limit above 0 the heap grows with every
    // Change MP3 Music, for hours (a bare QFileDialog shown 200 times: +1.7 MB at the
    // default 10 MB, +0.7 MB at 64 KB, flat at 0). One small window that is rarely drawn
    // needs no such cache.
    QPixmapCache::setCacheLimit(0);
    // The window decides when the program ends: a background-mode close only hides it.
    QApplication::setQuitOnLastWindowClosed(false);
    applyDesktopIdentity();
    installRadioMenuItemAccessibility();

    // A signal may arrive while the window is still being created (an error box of the
    // start-up waits for an answer): leave that box, then close for real.
    TForm1* form = nullptr;
    bool terminationPending = false;
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app,
                     [&](int) {
                         if (form) {
                             form->endSession();
                         } else {
                             terminationPending = true;
                             QCoreApplication::exit(0);
                         }
                     });
    // A display that goes away (a crashed session, a dropped forwarded display) ends the
    // program from inside Qt: keep the place as at a session's end first.
    runBeforeDisplayLossEnds([&form] {
        if (form) form->endSession();
    });

    // The desktop's media controls, where there is a session bus: on it before the window
    // restores the last file, so the player is seen even while a box of the restore is open.
    MprisService mpris({QApplication::applicationName(), QString::fromUtf8(kApplicationTitle),
                        applicationId(), supportedMimeTypes()});
    mpris.registerOnSessionBus();

    // Files handed over from now on wait until the window can take them; the start's own
    // first, with no last place reopened before it.
    OpenRequests openRequests;
    QObject::connect(&mpris, &MprisService::openUriRequested, &openRequests, &OpenRequests::open);
    QObject::connect(&application, &ApplicationService::openRequested, &openRequests,
                     [&openRequests](const QStringList& uris, const QString& token) {
                         // One file at a time: the first.
                         if (!uris.isEmpty()) openRequests.openInFront(uris.first(), token);
                     });
    QObject::connect(&application, &ApplicationService::activateRequested, &openRequests,
                     &OpenRequests::bringToFront);
    if (!handed.isEmpty()) openRequests.open(handed.first());

    PulseBackend backend;
    TForm1 Form1(backend, nullptr,
                 handed.isEmpty() ? TForm1::Start::AtLastPlace : TForm1::Start::WithHandedFile);
    form = &Form1;
    openRequests.attach(Form1);
    if (terminationPending) {
        Form1.endSession();
        form = nullptr;
        return 0;
    }
    // The session manager's commit may be a checkpoint or a logout that is still cancelled:
    // keep the state and play on. The session's real end comes as SIGTERM, as the display
    // connection closing (above), or as the quit a session manager's "die" makes.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &Form1,
                     [&Form1] { Form1.commitSession(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &Form1,
                     [&Form1] { Form1.endSession(); });

    MprisBridge mprisBridge(Form1, mpris);
    const int status = app.exec();
    form = nullptr;
    return status;
}
