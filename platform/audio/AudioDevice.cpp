#include "platform/audio/AudioDevice.h"

#include <unordered_map>

// The registry is touched on the GUI thread only, like every AudioDevice method.
namespace {
std::unordered_map<int, AudioDevice*>& registry() {
    static std::unordered_map<int, AudioDevice*> devices;
    return devices;
}
int g_nextId = 1;
}  // namespace

AudioDevice::AudioDevice() : m_id(g_nextId++) { registry()[m_id] = this; }

AudioDevice::~AudioDevice() { registry().erase(m_id); }

AudioDevice* findAudioDevice(int id) {
    auto it = registry().find(id);
    return it == registry().end() ? nullptr : it->second;
}
