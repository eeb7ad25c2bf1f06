/*
 * Looks the device up by id on each call; a volume of 1200 is set as 1000, -5 as 0.
 */
#include "player/Volume.h"

#include <algorithm>

#include "platform/audio/AudioDevice.h"

void setDeviceVolume(int deviceId, int volume) {
    if (AudioDevice* device = findAudioDevice(deviceId))
        device->setVolume(std::clamp(volume, 0, 1000));
}

int deviceVolume(int deviceId) {
    AudioDevice* device = findAudioDevice(deviceId);
    return device ? device->volume() : 0;
}
