// What a listener hears where a command starts or ends the sound, on a device opened as the
// player opens it (faded): no click at any of them (TransitionMeter.h), an end heard at once
// and silent soon after, and across a hold and its release nothing skipped. Recorded at the
// monitor of the sink our streams play to: the suite's "test", or PULSE_SINK's (the PulseAudio
// pass on "rewinding", which takes back what it mixed ahead as a desktop's ALSA sink does).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/kits/PulseCapture.h"
#include "tests/kits/PulseKit.h"
#include "tests/kits/TransitionMeter.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 2;

// A loud low tone shows a click most (clickAt); noise tells where it is in the file, which a
// sine repeats every period.
const char* const kSine = "sine200.wav";
const char* const kNoise = "cbr.mp3";
constexpr int64_t kSinePeriod = 441;  // 200 Hz at 44.1 kHz: two cycles

// Bounds on what is heard after a command that ends the sound: the fade-out has begun, and it
// is over (silence, or a seek's new sound).
constexpr double kFadeBeginsMs = 50;
constexpr double kSilentMs = 60;
// Digital silence this long: a fade's last frames may round to zero here and there.
constexpr double kSilenceMs = 1;
// A fade-out this short is a cut, whatever the click meter makes of where on the tone it fell.
constexpr double kMinFadeMs = 1;
constexpr double kMaxFadeMs = 10;
// Across a hold and its release: nothing skipped, at most a fade's length repeated.
constexpr double kNoSkipMs = 0.5;
constexpr double kMaxRepeatMs = 10;
// The recording is the file's own samples but where a ramp scales them: this much off is not
// yet attenuated.
constexpr int kTolerance = 2;
// How late capture.frameAt() may place a command against what the monitor then heard: a
// PulseAudio sink hands the monitor what it mixes, up to its latency ahead; on PipeWire it read
// some 20 ms late (about a block).
constexpr double kFrameAtSlackMs = 30;

// A whole second in, the tone is at its start's phase, near a zero crossing; 1 ms on it is near
// its peak, and so every 10 ms of the stream from there, which is where PulseAudio's sinks cut
// (a cut there steps some 35 times the tone's own step, one at a crossing only 1-4 times).
constexpr int kStartMs = 1001;
constexpr int kSeekMs = 2500;
constexpr int kPlayMs = 400;   // before the first command
constexpr int kHoldMs = 300;   // between commands
constexpr int kAfterMs = 700;  // after the last: the next file's own audio begins 0.3 s in

int64_t framesOf(double ms) { return msToFrames(ms, kRate); }
double msOf(int64_t frames) { return framesToMs(frames, kRate); }

bool silentAt(const Pcm& pcm, int64_t frame) {
    return std::all_of(pcm.begin() + frame * kChannels, pcm.begin() + (frame + 1) * kChannels,
                       [](int16_t s) { return s == 0; });
}

// The monitor of the sink this process's streams play to.
PulseCapture::Options ourMonitor() {
    PulseCapture::Options options;
    if (const char* sink = std::getenv("PULSE_SINK"))
        options.device = std::string(sink) + ".monitor";
    return options;
}

// What a command does to what is heard.
enum Sound : unsigned {
    kEnds = 1,      // the sound fades out
    kStarts = 2,    // it fades in: after silence, or (a seek) right after its own fade-out
    kOwnStart = 4,  // a new device's first play: the file's own audio, sample-exact
    kSilent = 8,    // nothing is heard from here until the next command
};

// The device a case plays, and where the sound its last command starts comes from.
struct Playing {
    std::function<std::unique_ptr<AudioDevice>(const char*)> open;
    std::unique_ptr<AudioDevice> device;
    const char* file = nullptr;
    int64_t fromMs = 0;
    int64_t heldMs = -1;  // the position the device reported when it was closed
};

// A command that opens a device comes last in its case.
struct Command {
    const char* name;
    unsigned sound;
    std::function<void(Playing&)> run;
};

struct Case {
    std::vector<Command> commands;
    // Set: the case is played on noise too, and its hold and release may skip this much.
    std::optional<double> maxSkipMs = std::nullopt;
};

const Command kPause{"pause", kEnds, [](Playing& p) { p.device->pause(); }};
const Command kStop{"stop", kEnds, [](Playing& p) { p.device->stop(); }};
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {{kPause,
          {"resume", kStarts,
           [](Playing& p) {
               p.fromMs = p.device->positionMs();
               EXPECT_TRUE(p.device->resume());
           }}},
         kNoSkipMs},
        {{kStop,
          {"play after stop", kStarts,
           [](Playing& p) {
               p.fromMs = p.device->positionMs();
               EXPECT_TRUE(p.device->play(std::nullopt));
           }}}},
        // As the player seeks while playing.
        {{{"seek while playing", kEnds | kStarts,
           [](Playing& p) {
               p.device->stop();
               p.fromMs = kSeekMs;
               EXPECT_TRUE(p.device->play(kSeekMs));
           }}}},
        {{{"close while playing", kEnds, [](Playing& p) { p.device.reset(); }}}},
        // The next file opens on a silent start, where anything left of the last one shows.
        {{{"change of file", kEnds | kOwnStart,
           [](Playing& p) {
               p.device.reset();
               p.file = "quiet-start.mp3";
               p.fromMs = 0;
               p.device = p.open(p.file);
               ASSERT_TRUE(p.device);
               EXPECT_TRUE(p.device->play(0));
           }}}},
        // As the player closes while paused: it resumes, then closes at once. The next start
        // opens the file at the position reported.
        {{kPause,
          {"close while paused", kSilent,
           [](Playing& p) {
               p.heldMs = p.device->positionMs();
               EXPECT_TRUE(p.device->resume());
               p.device.reset();
           }},
          {"start at the position reported", kOwnStart,
           [](Playing& p) {
               p.fromMs = p.heldMs;
               p.device = p.open(p.file);
               ASSERT_TRUE(p.device);
               EXPECT_TRUE(p.device->play(p.heldMs));
           }}},
         kNoSkipMs},
    };
    return all;
}

std::string nameOf(const Case& c) {
    std::string name;
    for (const Command& command : c.commands)
        name += (name.empty() ? "" : ", ") + std::string(command.name);
    return name;
}

// A case played once: the recording, where its first play is heard, and each command.
struct Recording {
    Pcm rec;
    int64_t heard = -1;             // the first play's first frame...
    int64_t referenceAtHeard = -1;  // ...and the reference frame it shows
    struct Issued {
        int64_t frame;  // the monitor's frame at the call (capture.frameAt)
        const char* file;
        int64_t fromMs;
    };
    std::vector<Issued> issued;
};

// Where the sound from reference frame `target` on begins after recording frame `from`: the
// first frame from which, once a fade-in of up to kMaxFadeMs is over, the recording is the
// reference at full level, moved on past any silence in that fade-in time (an unfaded start).
// On the sine a start a period later matches too; one a period earlier does not, since its
// stretch compared holds the fade-in (or the silence) itself. -1 if none within `search`.
int64_t soundFrom(const Pcm& rec, int64_t from, const Pcm& ref, int64_t target, int64_t search) {
    const int64_t fade = framesOf(kMaxFadeMs);
    for (int64_t s = from; s < from + search; ++s) {
        const Difference d =
            compare(rec, s + fade, ref, target + fade, kSinePeriod, kChannels, kTolerance);
        if (d.frames < kSinePeriod || d.firstMismatch >= 0) continue;
        int64_t start = s;
        for (int64_t f = s; f < s + fade; ++f)
            if (silentAt(rec, f)) start = f + 1;
        return start;
    }
    return -1;
}

class PulseDeviceTransitions : public PulseDeviceTest {
protected:
    void SetUp() override { ASSERT_TRUE(havePulseServer()); }

    // Plays `file` from kStartMs on a faded device, then the case's commands, recording it all.
    // A recording whose first play shows a missed cycle of the server's graph is made again.
    Recording play(const Case& c, const char* file) {
        Recording r;
        const Pcm ref = readReference(file);
        for (MissedCycleReplay replay; replay.next();) {
            r = Recording{};
            PulseCapture capture(ourMonitor());
            if (!capture.start()) {
                ADD_FAILURE() << capture.error();
                return r;
            }
            Playing p{[this](const char* name) { return openFaded(name); }, openFaded(file), file};
            if (!p.device || !p.device->play(kStartMs)) {
                ADD_FAILURE() << "the first play failed";
                return r;
            }
            processEventsFor(kPlayMs);
            std::vector<Clock::time_point> at;
            for (size_t i = 0; i < c.commands.size(); ++i) {
                at.push_back(Clock::now());
                c.commands[i].run(p);
                r.issued.push_back({0, p.file, p.fromMs});
                processEventsFor(i + 1 < c.commands.size() ? kHoldMs : kAfterMs);
            }
            p.device.reset();
            capture.stop();
            for (size_t i = 0; i < at.size(); ++i) r.issued[i].frame = capture.frameAt(at[i]);

            r.rec = capture.samples();
            r.heard = firstSoundFrame(r.rec, kChannels);
            if (r.heard < 0) {
                ADD_FAILURE() << "nothing was heard";
                return r;
            }
            // Past the start, at full level; within half a sine period of where it was asked.
            const int64_t past = kSinePeriod;
            const Match m = alignOnReference(r.rec, ref, kChannels, r.heard + past,
                                             framesOf(kStartMs) + past, kSinePeriod / 2);
            r.referenceAtHeard = m.referenceFrame - past;
            const int64_t span = r.issued.front().frame - r.heard - framesOf(kClickWindowMs);
            if (!replay.again(r.rec, r.heard, ref, r.referenceAtHeard, span, kChannels)) break;
        }
        return r;
    }

    // The sine's recording, command by command.
    void expectTransitions(const Case& c, const Recording& r, const Pcm& sine) {
        const Pcm& rec = r.rec;
        int64_t cursor = r.heard;  // where what the next command did is looked for
        for (size_t i = 0; i < c.commands.size(); ++i) {
            const Command& command = c.commands[i];
            const Recording::Issued& issued = r.issued[i];
            SCOPED_TRACE(command.name);
            std::string figures;
            char line[160];
            int64_t start = -1;
            if (command.sound & kEnds) {
                // An end is a case's first command: until then the first play is heard.
                const Fade f = fadeAfter(rec, r.heard, sine, r.referenceAtHeard, kChannels,
                                         kTolerance, framesOf(kSilenceMs));
                ASSERT_GE(f.firstAttenuated, 0) << "the sound never ended";
                int64_t end = f.silence;
                if (command.sound & kStarts) {
                    start = soundFrom(rec, f.firstAttenuated, sine, framesOf(issued.fromMs),
                                      framesOf(kHoldMs));
                    ASSERT_GE(start, 0) << "the place sought is never heard";
                    if (end < 0 || end > start) end = start;
                }
                ASSERT_GE(end, f.firstAttenuated) << "never silent";
                const Click click = clickAtEnd(rec, end - 1, kChannels, kRate);
                const double fadeMs = msOf(f.firstAttenuated - issued.frame);
                const double silentMs = msOf(end - issued.frame);
                std::snprintf(line, sizeof line,
                              "end: step %.2f, fades from %.1f ms, over at %.1f ms; ", click.ratio,
                              fadeMs, silentMs);
                figures += line;
                EXPECT_LE(click.ratio, kNoClickRatio) << "a click where the sound ends";
                EXPECT_GE(fadeMs, -kFrameAtSlackMs) << "not the file's own audio until then";
                EXPECT_LE(fadeMs, kFadeBeginsMs) << "the sound goes on at full level";
                EXPECT_LE(silentMs, kSilentMs) << "still heard";
                EXPECT_GE(silentMs - fadeMs, kMinFadeMs) << "cut off";
                EXPECT_LE(silentMs - fadeMs, kMaxFadeMs) << "a fade-out longer than a fade";
                cursor = end;
            }
            if (command.sound & kStarts) {
                if (start < 0) start = firstSoundFrame(rec, kChannels, cursor);
                ASSERT_GE(start, 0) << "nothing was heard after it";
                const Click click =
                    clickAt(rec, start, sine, framesOf(issued.fromMs), kChannels, kRate);
                std::snprintf(line, sizeof line, "start: step %.2f; ", click.ratio);
                figures += line;
                EXPECT_LE(click.ratio, kNoClickRatio) << "a click where the sound starts";
                cursor = start;
            }
            if (command.sound & kOwnStart) {
                const Pcm own = readReference(issued.file);
                start = firstSoundFrame(rec, kChannels, cursor);
                ASSERT_GE(start, 0) << "nothing was heard after it";
                const int64_t ownFirst = firstSoundFrame(own, kChannels, framesOf(issued.fromMs));
                const Difference d = compare(rec, start, own, ownFirst, framesOf(100), kChannels);
                std::snprintf(line, sizeof line, "own audio: largest difference %d; ", d.maxAbs);
                figures += line;
                EXPECT_EQ(d.maxAbs, 0)
                    << "not " << issued.file << "'s own audio from " << issued.fromMs
                    << " ms: off from frame " << d.firstMismatch;
                cursor = start;
            }
            if (command.sound & kSilent) {
                const int64_t next = firstSoundFrame(rec, kChannels, cursor);
                const int64_t nextCommand = r.issued.at(i + 1).frame - framesOf(kFrameAtSlackMs);
                const bool silent = next < 0 || next >= nextCommand;
                figures += silent ? "silent; " : "heard; ";
                EXPECT_TRUE(silent) << "heard " << msOf(next - issued.frame) << " ms after it";
            }
            std::printf("transition | %s | %s\n", command.name, figures.c_str());
        }
    }

    // The noise's recording: across its first silence.
    void expectGap(const Case& c, const Recording& r, const Pcm& noise) {
        const Gap g = measureGap(r.rec, noise, kChannels, kRate, r.heard, framesOf(kStartMs));
        ASSERT_TRUE(g.found) << "no hold and release found";
        std::printf("transition | %s | skip %.2f ms\n", nameOf(c).c_str(), g.skipMs);
        EXPECT_GT(std::min(g.correlationBefore, g.correlationAfter), 0.99)
            << "heard from " << msOf(g.lastBefore - r.heard) << " ms to "
            << msOf(g.firstAfter - r.heard) << " ms after the start: not the file there";
        EXPECT_LE(g.skipMs, *c.maxSkipMs) << "skipped";
        EXPECT_GE(g.skipMs, -kMaxRepeatMs) << "repeated";
    }
};

// Every end: a fade-out that begins within kFadeBeginsMs of the command and is over within
// kSilentMs, no click at either end of it or at any start; a new device starts with the file's
// own audio; a close while paused is silent.
TEST_F(PulseDeviceTransitions, NoClickWhereACommandStartsOrEndsTheSoundAndEndsAreHeardAtOnce) {
    const Pcm sine = readReference(kSine);
    ASSERT_FALSE(sine.empty());
    for (const Case& c : cases()) {
        SCOPED_TRACE(nameOf(c));
        const Recording r = play(c, kSine);
        if (r.referenceAtHeard >= 0) expectTransitions(c, r, sine);
    }
}

// A hold and its release, by correlation with the reference on noise: a pause and its resume
// go on from the first frame not heard, and so does a new device at the position reported.
TEST_F(PulseDeviceTransitions, WhatAHoldSkipsOrRepeats) {
    const Pcm noise = readReference(kNoise);
    ASSERT_FALSE(noise.empty());
    for (const Case& c : cases()) {
        if (!c.maxSkipMs) continue;
        SCOPED_TRACE(nameOf(c));
        const Recording r = play(c, kNoise);
        if (r.heard >= 0) expectGap(c, r, noise);
    }
}

// A close while paused, as the player makes it (a resume, then the close at once), over and
// over: the race between the resume's reply and the close may never let music out.
TEST_F(PulseDeviceTransitions, ACloseWhilePausedIsSilentEveryTime) {
    constexpr int kRounds = 32;
    PulseCapture capture(ourMonitor());
    ASSERT_TRUE(capture.start()) << capture.error();
    struct Round {
        Clock::time_point played, paused, closed;
    };
    std::vector<Round> rounds;
    for (int i = 0; i < kRounds; ++i) {
        Round round;
        std::unique_ptr<AudioDevice> device = openFaded(kSine);
        ASSERT_TRUE(device);
        round.played = Clock::now();
        ASSERT_TRUE(device->play(kStartMs));
        processEventsFor(150);
        round.paused = Clock::now();
        device->pause();
        processEventsFor(100);
        EXPECT_TRUE(device->resume());
        device.reset();
        round.closed = Clock::now();
        rounds.push_back(round);
        processEventsFor(60);
    }
    capture.stop();
    const Pcm rec = capture.samples();
    const auto frame = [&](Clock::time_point t) { return capture.frameAt(t); };
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i + 1));
        const Round& round = rounds[i];
        const int64_t heard = firstSoundFrame(rec, kChannels, frame(round.played));
        ASSERT_GE(heard, 0) << "nothing was heard";
        EXPECT_LT(heard, frame(round.paused) + framesOf(kFrameAtSlackMs)) << "not heard playing";
        // From the pause's silence until the next round plays.
        const int64_t from = frame(round.paused) + framesOf(kSilentMs + kFrameAtSlackMs);
        const int64_t until = i + 1 < kRounds
                                  ? frame(rounds[i + 1].played) - framesOf(kFrameAtSlackMs)
                                  : static_cast<int64_t>(rec.size()) / kChannels;
        const int64_t next = firstSoundFrame(rec, kChannels, from);
        EXPECT_TRUE(next < 0 || next >= until)
            << "heard " << msOf(next - frame(round.closed)) << " ms after the close";
    }
}

}  // namespace
