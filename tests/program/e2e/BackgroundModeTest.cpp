// Background mode: a close hides the window while the music plays on, Ctrl+F3 brings it back;
// without the hot key a close minimises instead.

#include <functional>

#include "tests/kits/EndToEnd.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"

namespace {
constexpr uint16_t kLockMask = 0x02;  // Caps Lock
constexpr uint16_t kMod2Mask = 0x10;  // Num Lock on Xvfb's keymap

// Lights a lock key for its lifetime and puts it back as it was.
class LitLockKey {
public:
    LitLockKey(PlayerSession& session, const char* keyName, uint16_t mask)
        : m_session(session), m_keyName(QString::fromLatin1(keyName)) {
        // With no key name the mask is never read and nothing is pressed. Leaving here keeps
        // m_toggled false, so the destructor presses nothing either.
        if (m_keyName.isEmpty() || (session.x().modifierState() & mask)) return;
        m_toggled = session.key(m_keyName);
        // The X server handles the key press in its own time, so the modifier bit is polled and
        // not read once.
        m_lit = waitUntil([&] { return (session.x().modifierState() & mask) != 0; }, 1000);
    }
    ~LitLockKey() {
        // A second press undoes the first. It is sent only if this object's own press went
        // through, so a lock that was lit beforehand stays lit.
        if (m_toggled) m_session.key(m_keyName);
    }
    // Having no key to light counts as success, which lets a case without a lock key use the same
    // code.
    bool lit() const { return m_keyName.isEmpty() || m_lit; }

private:
    // Held by reference and used in the destructor, so the session must outlive this object.
    PlayerSession& m_session;
    QString m_keyName;
    bool m_toggled = false;
    bool m_lit = false;
};

struct HideCase {
    const char* close;
    // Holds a pointer to a PlayerSession member function; calling it with a session runs that
    // member on the session.
    std::function<bool(PlayerSession&)> doClose;
    const char* lockKey;  // lit while Ctrl+F3 is pressed; nullptr: none
    uint16_t lockMask;
};
}  // namespace

TEST_F(EndToEnd, BackgroundModeCloseHidesWhileMusicPlaysOnAndCtrlF3BringsTheWindowBack) {
    const char* fixture = "pcm16.wav";
    const Pcm reference = readReference(fixture);
    ASSERT_FALSE(reference.empty());

    // Each round starts over with a new player and a new capture. Another round follows only when
    // replay.again() asks for it further down.
    for (MissedCycleReplay replay; replay.next();) {
        PlayerSession player;
        player.writeIni(
            {"LastFilePlayed=" + fixturePath(fixture), "LastPosEnd=0", "PlayingWhenClosed=1"});
        PulseCapture capture;
        ASSERT_TRUE(capture.start()) << capture.error();
        ASSERT_TRUE(player.start()) << player.problem();
        ASSERT_TRUE(player.backgroundModeOn()) << player.problem();

        // The cases run one after another in a single playing session, so each needs the window
        // brought back by the one before. X matches a key grab against the exact modifier state,
        // lock bits included: Ctrl+F3 with Num Lock lit arrives as 0x04 | 0x10 = 0x14, not 0x04.
        const HideCase cases[] = {
            {"Alt+F4", &PlayerSession::closeByWindowManager, nullptr, 0},
            {"File > Turn Off Player", &PlayerSession::turnOffPlayer, "Num_Lock", kMod2Mask},
            {"Alt+F4", &PlayerSession::closeByWindowManager, "Caps_Lock", kLockMask},
        };
        for (const HideCase& c : cases) {
            SCOPED_TRACE(std::string(c.close) + ", then Ctrl+F3 with " +
                         (c.lockKey ? c.lockKey : "no lock key"));
            ASSERT_TRUE(c.doClose(player)) << player.problem();
            ASSERT_TRUE(waitUntil([&] { return !player.mainViewable(); }, 3000))
                << "the close did not hide the window";
            // A player that had ended would have no viewable window either, so this tells hiding
            // from quitting.
            ASSERT_TRUE(player.running()) << "the close ended the player";
            // Heard while hidden.
            const Clock::time_point hidden = Clock::now();
            // Taken after the window has gone, the time is turned into a frame number once some
            // audio has followed it. The level is then measured over the 250 ms from that frame,
            // so nothing heard before the hiding counts.
            letTimePass(300);
            const int64_t from = capture.frameAt(hidden);
            ASSERT_TRUE(capture.waitForFrames(from + msToFrames(250, kRate), 2000));
            EXPECT_GT(levelDb(capture.samples(), kChannels, from, msToFrames(250, kRate)), -30)
                << "the music stopped with the window";

            // Lives until the end of this case, so the lock stays lit through the key press and
            // the wait, then goes out before the next close. It is put back even if an assertion
            // leaves the test early.
            LitLockKey lock(player, c.lockKey ? c.lockKey : "", c.lockMask);
            ASSERT_TRUE(lock.lit()) << c.lockKey << " did not light its modifier";
            ASSERT_TRUE(player.key("ctrl+F3")) << player.problem();
            EXPECT_TRUE(waitUntil([&] { return player.mainViewable(); }, 3000))
                << "Ctrl+F3 did not bring the window back";
        }
        ASSERT_TRUE(player.running());
        letTimePass(200);
        capture.stop();

        // Undisturbed: one unbroken run of the file from its start through all of it.
        const Pcm recording = capture.samples();
        const HeardStretch heard = locateHeard(recording, reference, 0, 100);
        ASSERT_TRUE(heard.found);
        // Less than or equal to 1 ms from the file's start. The capture was running before the
        // player, so a late start here belongs to the playback.
        EXPECT_NEAR(heard.startMs, 0, 1.0) << heard.describe();
        if (replay.again(recording, heard.firstFrame, reference, heard.startFrame,
                         heard.lastFrame - heard.firstFrame, kChannels))
            continue;
        // Compares the whole heard stretch, hides and returns included, with the same length of
        // the file. An empty string means no mismatch, and a gap or jump at any of the three
        // closes would show up here.
        EXPECT_EQ(
            unbrokenMismatch(recording, heard.firstFrame, reference,
                             msToFrames(heard.startMs, kRate), heard.lastFrame - heard.firstFrame),
            "")
            << heard.describe();
    }
}

TEST_F(EndToEnd, SecondCopyWithoutTheHotKeyMinimisesOnABackgroundModeClose) {
    // Order matters: the first player must be up before the second starts, so that it already
    // holds the hot key and the second has to do without it.
    PlayerSession holder;
    ASSERT_TRUE(holder.start()) << holder.problem();
    PlayerSession second;
    ASSERT_TRUE(second.start()) << second.problem();
    // Expects the wait to run out: 700 ms must pass with no extra titled window.
    EXPECT_FALSE(waitUntil([&] { return !second.otherTitledWindows().empty(); }, 700))
        << "the second copy showed a message box";
    ASSERT_TRUE(second.backgroundModeOn()) << second.problem();
    ASSERT_TRUE(second.closeByWindowManager()) << second.problem();
    // In WM_STATE, 3 is IconicState, against 1 for normal and 0 for withdrawn, so a hidden window
    // does not pass as a minimised one.
    EXPECT_TRUE(waitUntil([&] { return second.x().wmState(second.mainWindow()) == 3; }, 3000))
        << "not iconic; WM_STATE " << second.x().wmState(second.mainWindow());
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(holder.running());
    EXPECT_TRUE(second.otherTitledWindows().empty()) << "a message box came with the close";
}

TEST_F(EndToEnd, BackgroundModeOnClickedTwiceLeavesItOffSoACloseEndsAndSaves) {
    PlayerSession player;
    const QString file = fixturePath("pcm16.wav");
    player.writeIni({"LastFilePlayed=" + file, "LastPosEnd=0", "PlayingWhenClosed=1"});
    ASSERT_TRUE(player.start()) << player.problem();
    ASSERT_TRUE(player.backgroundModeOn()) << player.problem();
    // The same menu action again: the second click undoes the first.
    ASSERT_TRUE(player.backgroundModeOn()) << player.problem();
    // Lets the music move on from 0, so that the saved place can exceed the 200 ms asked for
    // below.
    letTimePass(300);
    ASSERT_TRUE(player.closeByWindowManager()) << player.problem();
    EXPECT_EQ(player.waitForExit(5000), 0) << "the close did not end the player";

    const auto ini = player.readIni();
    EXPECT_EQ(entry(ini, "LastFilePlayed"), file);
    EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "1");
    // A missing or unreadable entry counts as 0 and fails, as does a place still near the start.
    EXPECT_GT(intEntry(ini, "LastPosEnd").value_or(0), 200) << "the place was not saved";
}
