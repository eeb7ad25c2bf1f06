#include <QApplication>
#include <QGuiApplication>

#include "Main.h"
#include "PulseBackend.h"
#include "TerminationSignals.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelto-mp3-player"));
    // The window decides when the program ends: a background-mode close only hides it.
    QApplication::setQuitOnLastWindowClosed(false);
    TerminationSignals terminationSignals;

    PulseBackend backend;
    TForm1 Form1(backend);

    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &Form1,
                     [&Form1](int) { Form1.endSession(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &Form1,
                     [&Form1] { Form1.endSession(); });
    return app.exec();
}
