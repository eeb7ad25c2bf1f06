#pragma once

// Volume of the open device with this id, 0 (silent) to 1000 (full). Both fail silently
// when no device has that id: the set does nothing and the read yields 0.
void setDeviceVolume(int deviceId, int volume);
int deviceVolume(int deviceId);
