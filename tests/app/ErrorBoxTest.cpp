/*
 * Checks the wording of error messages and the guard that turns a thrown exception into a message
 * box and a false result. One test lets the real modal box appear and inspects it from a timer;
 * another swaps in a presenter that just records the text, and has to put the default back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "app/ErrorBox.h"
#include "player/PlayerError.h"

namespace {

// The last character's code decides: a full stop is added when it is greater than that of '.'
// (0x2E). So '/' (0x2F), digits and 'é' gain one, while '!' (0x21), the quote (0x27) and '-'
// (0x2D) do not. Empty text stays empty.
TEST(ErrorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
    // clang-format off
    const std::vector<std::pair<QString, QString>> cases = {
        {"abc", "abc."}, {"abc.", "abc."}, {"abc!", "abc!"}, {"abc/", "abc/."},
        {"abc-", "abc-"}, {"for 'X'", "for 'X'"}, {"1", "1."},     {"", ""},         {"é", "é."},
    };
    // clang-format on
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(errorBoxText(message), shown) << message.toStdString();
}

TEST(ErrorBox, ShowsAModalCriticalBoxOwnedByTheWindowAndCarriesOn) {
    QWidget owner;
    owner.show();
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    // Queued before runGuarded, because the modal box blocks there in its own event loop. The
    // timer fires inside that loop, reads the box and accepts it; without accept() the test would
    // hang.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        parent = box->parentWidget();
        box->accept();
    });
    const bool ok = runGuarded(&owner, [] { throw PlayerError("No MCI device open"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(caption, "Kelto MP3 Player");
    EXPECT_EQ(text, "No MCI device open.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(parent, &owner);
    EXPECT_TRUE(runGuarded(&owner, [] {}));
}

TEST(ErrorBox, NoExceptionEscapesTheGuard) {
    QStringList shown;
    setErrorBoxPresenter([&](QWidget*, const QString& text) { shown << text; });
    EXPECT_FALSE(runGuarded(nullptr, [] { throw std::runtime_error("disk on fire"); }));
    EXPECT_FALSE(runGuarded(nullptr, [] { throw 42; }));
    // The presenter captures a local list by reference, so it must be removed before the test
    // returns.
    setErrorBoxPresenter({});
    // Just the std::exception left a text; the thrown int gave false without one.
    EXPECT_EQ(shown, QStringList{"disk on fire."});
}

}  // namespace
