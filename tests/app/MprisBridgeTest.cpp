// The media controls' requests over the window on the virtual clock: each one follows the
// status the bus shows and ends as the button's own command leaves the window.

#include <gtest/gtest.h>

#include <QScrollBar>
#include <functional>
#include <limits>

#include "app/MprisBridge.h"
#include "platform/dbus/MprisService.h"
#include "platform/widgets/FramedCommandLinkButton.h"
#include "player/MediaPlayer.h"
#include "tests/kits/FormKit.h"

namespace {

const QString kSong = QStringLiteral("/music/First Song.mp3");

// Ties a real window on the fake backend to an MprisService through the bridge. Tests emit the
// service's request signals themselves, in place of a bus client, and read the result from the
// service's state, the player and the buttons. The bridge holds on to the form and the service, so
// it is declared after the service and is destroyed before it.
class MprisBridgeTest : public ::testing::Test, public FormKit {
public:
    void SetUp() override {
        // The song lasts 10000 ms, which the "ended" state and the seek limits rely on.
        backend.addFile(kSong.toStdString(), 10000);
        create();
        bridge = std::make_unique<MprisBridge>(*form, service);
    }
    TMediaPlayer& player() { return *form->MP3Player; }
    void advance(int ms) {
        backend.advance(ms);
        settle();
    }
    void cancelChange() {
        // An empty answer makes the file dialog behave as cancelled. It has to be queued before
        // the action is triggered, because the dialog takes its answer while the action runs.
        dialog->answers.push_back(std::nullopt);
        form->ChangeMP3Music1->trigger();
        settle();
    }
    // Status, position in ms and the two buttons, as "Playing 1500 P-" (P: Play enabled,
    // S: Stop enabled).
    std::string window() {
        // Indexed by the playback enum's value, so the names must stay in the order Stopped,
        // Playing, Paused.
        static const char* const names[] = {"Stopped", "Playing", "Paused"};
        return std::string(names[int(service.state().playback)]) + " " +
               std::to_string(player().Position()) + " " + (playEnabled() ? "P" : "-") +
               (stopEnabled() ? "S" : "-");
    }

    MprisService service{{"kelto-test", "Kelto test", "kelto-test", {}}};
    std::unique_ptr<MprisBridge> bridge;
};

TEST_F(MprisBridgeTest, EveryRequestFollowsThePlaybackStatusInEveryState) {
    using Setup = std::function<void(MprisBridgeTest&)>;
    // Each setup starts from a new window and leads to one state. They reach it through the
    // window's own commands, so the requests are tested from states a user can produce.
    const std::vector<std::pair<const char*, Setup>> states = {
        {"a fresh start", [](MprisBridgeTest&) {}},
        {"after Change MP3 Music",
         [](MprisBridgeTest& t) {
             t.choose(kSong);
             t.advance(1500);
         }},
        {"paused",
         [](MprisBridgeTest& t) {
             t.choose(kSong);
             t.advance(1500);
             // Called directly because Stop is still disabled after a file was chosen, and click()
             // does nothing on a disabled button.
             t.form->Button2Click();
             t.settle();
         }},
        {"ended",
         [](MprisBridgeTest& t) {
             t.choose(kSong);
             // Play is pressed once so that the buttons change over to Stop enabled, the "-S"
             // expected when the track has ended.
             t.form->Button3->click();
             t.settle();
             t.advance(10000);
         }},
        {"after a failed open",
         [](MprisBridgeTest& t) {
             t.choose(kSong);
             // The backend was never given this file, so the open fails. The earlier song is
             // closed by then, which is why the state shows position 0.
             t.choose("/music/missing.mp3");
         }},
        {"after a cancelled change",
         [](MprisBridgeTest& t) {
             t.choose(kSong);
             t.form->Button3->click();
             t.settle();
             t.advance(1500);
             // Cancelling does not resume the music: the status becomes Stopped at 1500 while Stop
             // stays enabled. A later Play must go on from 1500, not from 0 as after the end.
             t.cancelChange();
         }},
    };
    // The requests are signals of the service, kept as member pointers so that one loop can emit
    // each of them. Their order must match the columns of the expected table.
    const std::vector<std::pair<const char*, void (MprisService::*)()>> requests = {
        {"PlayPause", &MprisService::playPauseRequested},
        {"Play", &MprisService::playRequested},
        {"Pause", &MprisService::pauseRequested},
        {"Stop", &MprisService::stopRequested},
    };
    // What each state shows, then what each request leaves, in the order above.
    // clang-format off
    const std::map<std::string, std::vector<std::string>> expected = {
        {"a fresh start",            {"Stopped 0 P-",
                                      "Stopped 0 P-", "Stopped 0 P-", "Stopped 0 P-", "Stopped 0 P-"}},
        {"after Change MP3 Music",   {"Playing 1500 P-",
                                      "Paused 1500 P-", "Playing 1500 P-", "Paused 1500 P-", "Paused 1500 P-"}},
        {"paused",                   {"Paused 1500 P-",
                                      "Playing 1500 -S", "Playing 1500 -S", "Paused 1500 P-", "Paused 1500 P-"}},
        {"ended",                    {"Stopped 10000 -S",
                                      "Playing 0 -S", "Playing 0 -S", "Stopped 10000 -S", "Stopped 10000 -S"}},
        {"after a failed open",      {"Stopped 0 P-",
                                      "Stopped 0 P-", "Stopped 0 P-", "Stopped 0 P-", "Stopped 0 P-"}},
        {"after a cancelled change", {"Stopped 1500 -S",
                                      "Playing 1500 -S", "Playing 1500 -S", "Stopped 1500 -S", "Stopped 1500 -S"}},
    };
    // clang-format on
    for (const auto& [state, setup] : states) {
        for (size_t r = 0; r < requests.size(); ++r) {
            SCOPED_TRACE(std::string(state) + ", then " + requests[r].first);
            // Every pair of state and request gets its own window and bridge, so nothing left by
            // the previous request can affect the next.
            form.reset();
            create();
            bridge = std::make_unique<MprisBridge>(*form, service);
            setup(*this);
            // Counted after the setup, because the failed open puts up an error of its own.
            const int errorsBefore = errors.size();
            EXPECT_EQ(window(), expected.at(state)[0]);
            emit(service.*requests[r].second)();
            settle();
            // Entry 0 is the state before the request, so request r is found at r + 1: Pause, with
            // r = 2, reads the fourth string.
            EXPECT_EQ(window(), expected.at(state)[r + 1]);
            EXPECT_EQ(errors.size(), errorsBefore) << "an error box for a bus request";
        }
    }
}

TEST_F(MprisBridgeTest, TheMixersVolumeIsPublishedAndNotSentBack) {
    choose(kSong);
    form->ScrollBar1->setValue(800);
    settle();
    EXPECT_DOUBLE_EQ(service.state().volume, 0.8);
    // Taken after the slider's own change has been sent, so any increase later on would come from
    // echoing the mixer's volume back.
    const int sets = backend.current()->setVolumeCalls();
    backend.current()->injectServerVolume(300);
    settle();
    EXPECT_EQ(form->ScrollBar1->value(), 300);
    EXPECT_DOUBLE_EQ(service.state().volume, 0.3);
    EXPECT_EQ(backend.current()->setVolumeCalls(), sets) << "the mixer's volume was sent back";
    // The bus counts volume from 0 to 1 and the device from 0 to 1000, so 0.55 must arrive as 550.
    emit service.volumeRequested(0.55);
    settle();
    EXPECT_EQ(backend.current()->volume(), 550);
    EXPECT_DOUBLE_EQ(service.state().volume, 0.55);
}

TEST_F(MprisBridgeTest, SeekOffsetsAtTheLimitsClampToTheTrack) {
    choose(kSong);
    advance(2000);
    // Offsets are relative, in microseconds, and each row starts where the last one ended. From
    // 2000 ms the largest offset stops at the track's end, 10000; the smallest goes to 0; minus
    // one second stays at 0; 4000000 then gives 4000 ms. Adding either extreme to a position
    // without care for the range could overflow.
    for (const auto& [offsetUs, positionMs] :
         std::vector<std::pair<qint64, int>>{{std::numeric_limits<qint64>::max(), 10000},
                                             {std::numeric_limits<qint64>::min(), 0},
                                             {-1000000, 0},
                                             {4000000, 4000}}) {
        SCOPED_TRACE(offsetUs);
        emit service.seekRequested(offsetUs);
        settle();
        EXPECT_EQ(player().Position(), positionMs);
    }
}

}  // namespace
