// What every audio device promises (AudioDevice.h), held alike to the virtual-clock device
// that the player's and the window's tests run on and to the PulseAudio device on the suite's
// sound server: those tests are worth what the one device's likeness to the other is.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/audio/decode/Decoder.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseKit.h"
#include "tests/kits/VirtualClockBackend.h"

namespace {

constexpr const char* kShort = "short.wav";  // 0.3 s: to reach the end
constexpr const char* kLong = "pcm16.wav";   // 6 s: never reached

// One kind of device and time passing for it with the event loop idle, so that what the
// device reports meanwhile waits in the queue.
class DeviceRig {
public:
    virtual ~DeviceRig() = default;

    // The fixture `name` opened; null, with a failure saying why, if it is not.
    std::unique_ptr<AudioDevice> open(const char* name) {
        std::string error;
        std::unique_ptr<AudioDevice> device = backend().open(fixture(name), &log, &log, error);
        EXPECT_TRUE(device) << name << ": " << error;
        return device;
    }
    // True as soon as `done` holds; false if it still does not after `ms` of the device's time.
    virtual bool passTimeUntil(const std::function<bool()>& done, int ms) = 0;
    void passTime(int ms) {
        passTimeUntil([] { return false; }, ms);
    }
    // Until the device stopped by itself at the end (or failed: the position tells).
    bool reachEnd(AudioDevice& device) {
        return passTimeUntil([&] { return device.state() == DeviceState::Stopped; },
                             static_cast<int>(device.lengthMs()) + 3000);
    }

    ReportLog log;

protected:
    virtual AudioBackend& backend() = 0;
};

class VirtualClockRig : public DeviceRig {
public:
    // The fixtures with their decoded lengths, as the real device has them.
    VirtualClockRig() {
        for (const char* name : {kShort, kLong}) {
            const DecoderOpenResult opened = openDecoder(fixture(name));
            EXPECT_TRUE(opened.decoder) << name << ": " << opened.error;
            if (!opened.decoder) continue;
            const int64_t rate = opened.decoder->sampleRate();
            m_backend.addFile(fixture(name),
                              (opened.decoder->lengthFrames() * 1000 + rate - 1) / rate);
        }
    }
    bool passTimeUntil(const std::function<bool()>& done, int ms) override {
        for (int passed = 0; !done(); passed += kStepMs) {
            if (passed >= ms) return false;
            m_backend.advance(kStepMs);
        }
        return true;
    }

private:
    static constexpr int kStepMs = 10;
    AudioBackend& backend() override { return m_backend; }
    VirtualClockBackend m_backend;
};

class PulseRig : public DeviceRig {
public:
    bool passTimeUntil(const std::function<bool()>& done, int ms) override {
        return waitUntil(done, ms);
    }

private:
    // One backend for the whole binary (one connection, like the player).
    AudioBackend& backend() override {
        static PulseBackend shared;
        return shared;
    }
};

struct ContractCase {
    const char* name;
    std::function<void(DeviceRig&)> check;
};

const ContractCase kCases[] = {
    {"a play beyond the end is refused and nothing plays",
     [](DeviceRig& rig) {
         std::unique_ptr<AudioDevice> device = rig.open(kLong);
         ASSERT_TRUE(device);
         device->seek(1000);
         EXPECT_FALSE(device->play(device->lengthMs() + 1));
         EXPECT_EQ(device->state(), DeviceState::Stopped);
         rig.passTime(200);
         deliverPosted(2);
         EXPECT_EQ(device->positionMs(), 1000);
         EXPECT_EQ(rig.log.ended + rig.log.failed, 0);
     }},
    {"a seek clamps to the media and leaves the device stopped there",
     [](DeviceRig& rig) {
         std::unique_ptr<AudioDevice> device = rig.open(kLong);
         ASSERT_TRUE(device);
         device->seek(-5);
         EXPECT_EQ(device->positionMs(), 0);
         device->seek(device->lengthMs() + 100);
         EXPECT_EQ(device->positionMs(), device->lengthMs());
         EXPECT_EQ(device->state(), DeviceState::Stopped);

         ASSERT_TRUE(device->play(0));
         ASSERT_TRUE(rig.passTimeUntil([&] { return device->positionMs() >= 100; }, 3000));
         device->seek(3001);
         EXPECT_EQ(device->state(), DeviceState::Stopped) << "seek while playing";
         EXPECT_EQ(device->positionMs(), 3001);

         ASSERT_TRUE(device->play(std::nullopt));
         ASSERT_TRUE(rig.passTimeUntil([&] { return device->positionMs() >= 3101; }, 3000));
         device->pause();
         device->seek(-5);
         EXPECT_EQ(device->state(), DeviceState::Stopped) << "seek while paused";
         rig.passTime(200);
         EXPECT_EQ(device->positionMs(), 0) << "a stopped device played on";
     }},
    {"the position is frozen while paused",
     [](DeviceRig& rig) {
         std::unique_ptr<AudioDevice> device = rig.open(kLong);
         ASSERT_TRUE(device);
         ASSERT_TRUE(device->play(1000));
         ASSERT_TRUE(rig.passTimeUntil([&] { return device->positionMs() >= 1200; }, 3000))
             << "the position did not move on";
         device->pause();
         EXPECT_EQ(device->state(), DeviceState::Paused);
         const int64_t pausedAt = device->positionMs();
         rig.passTime(300);
         deliverPosted(2);
         EXPECT_EQ(device->positionMs(), pausedAt);
         EXPECT_EQ(device->state(), DeviceState::Paused);
         ASSERT_TRUE(device->resume());
         EXPECT_TRUE(rig.passTimeUntil([&] { return device->positionMs() > pausedAt; }, 3000))
             << "the position did not move on after the resume";
         EXPECT_EQ(rig.log.ended + rig.log.failed, 0);
     }},
    {"the position is the length exactly after the end, which is reported once",
     [](DeviceRig& rig) {
         std::unique_ptr<AudioDevice> device = rig.open(kShort);
         ASSERT_TRUE(device);
         ASSERT_TRUE(device->play(0));
         ASSERT_TRUE(rig.reachEnd(*device));
         EXPECT_EQ(device->positionMs(), device->lengthMs());
         EXPECT_TRUE(processEventsUntil([&] { return rig.log.ended > 0; }, 1000))
             << "no end reported";
         rig.passTime(200);
         deliverPosted(2);
         EXPECT_EQ(device->state(), DeviceState::Stopped);
         EXPECT_EQ(device->positionMs(), device->lengthMs());
         EXPECT_EQ(rig.log.ended, 1);
         EXPECT_EQ(rig.log.failed, 0);
         EXPECT_EQ(rig.log.deviceIds, std::vector<int>{device->id()});
     }},
    {"an end posted before a new play is dropped",
     [](DeviceRig& rig) {
         std::unique_ptr<AudioDevice> device = rig.open(kShort);
         ASSERT_TRUE(device);
         ASSERT_TRUE(device->play(0));
         ASSERT_TRUE(rig.reachEnd(*device));
         ASSERT_TRUE(device->play(0));  // a new run: the end of the last one is stale
         deliverPosted(2);
         EXPECT_EQ(rig.log.ended, 0) << "the end of the earlier run was delivered";
         ASSERT_TRUE(rig.reachEnd(*device));
         EXPECT_TRUE(processEventsUntil([&] { return rig.log.ended > 0; }, 1000))
             << "the new run's end was not reported";
         deliverPosted(2);
         EXPECT_EQ(rig.log.ended, 1);
     }},
    {"an end posted before the close is dropped",
     [](DeviceRig& rig) {
         std::unique_ptr<AudioDevice> device = rig.open(kShort);
         ASSERT_TRUE(device);
         ASSERT_TRUE(device->play(0));
         ASSERT_TRUE(rig.reachEnd(*device));
         device.reset();
         deliverPosted(2);
         EXPECT_EQ(rig.log.ended, 0) << "a closed device reported";
     }},
};

enum class DeviceKind { VirtualClock, Pulse };

const char* nameOf(DeviceKind kind) { return kind == DeviceKind::Pulse ? "Pulse" : "VirtualClock"; }
void PrintTo(DeviceKind kind, std::ostream* os) { *os << nameOf(kind); }

class DeviceContract : public testing::TestWithParam<DeviceKind> {
protected:
    std::unique_ptr<DeviceRig> makeRig() const {
        if (GetParam() == DeviceKind::Pulse) return std::make_unique<PulseRig>();
        return std::make_unique<VirtualClockRig>();
    }
};

TEST_P(DeviceContract, HoldsInEveryCase) {
    if (GetParam() == DeviceKind::Pulse) {
        ASSERT_TRUE(havePulseServer());
    }
    for (const ContractCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<DeviceRig> rig = makeRig();
        c.check(*rig);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceContract,
                         testing::Values(DeviceKind::VirtualClock, DeviceKind::Pulse),
                         [](const testing::TestParamInfo<DeviceKind>& info) {
                             return std::string(nameOf(info.param));
                         });

}  // namespace
