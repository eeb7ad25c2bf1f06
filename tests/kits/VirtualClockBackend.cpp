/*
 * Simulates playback as a position that moves only through advance. Devices enter themselves in
 * the backend's list when constructed and leave it when destroyed, so the backend must outlive
 * them. Commands that take effect start a new report epoch before they touch position or state,
 * whereas the simulated events change the device first and then post their report.
 */
#include "tests/kits/VirtualClockBackend.h"

#include <algorithm>

std::unique_ptr<AudioDevice> VirtualClockBackend::open(const std::string& path,
                                                       QObject* reportContext,
                                                       AudioDeviceListener* listener,
                                                       std::string& error) {
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        error = m_openError;
        return nullptr;
    }
    ++m_openCount;
    return std::make_unique<VirtualClockDevice>(*this, path, it->second, reportContext, listener);
}

void VirtualClockBackend::advance(int64_t ms) {
    // Opening or closing a device edits m_devices, which would invalidate a loop running over it
    // directly.
    auto devices = m_devices;
    for (VirtualClockDevice* device : devices) device->advance(ms);
}

VirtualClockDevice::VirtualClockDevice(VirtualClockBackend& backend, std::string path,
                                       int64_t lengthMs, QObject* reportContext,
                                       AudioDeviceListener* listener)
    : m_backend(backend),
      m_path(std::move(path)),
      m_lengthMs(lengthMs),
      m_volume(backend.m_defaultVolume),
      m_reportContext(reportContext),
      m_reports(id(), listener) {
    m_backend.m_devices.push_back(this);
}

VirtualClockDevice::~VirtualClockDevice() {
    auto& devices = m_backend.m_devices;
    devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
}

bool VirtualClockDevice::play(std::optional<int64_t> fromMs) {
    // Counts refused and redundant calls too.
    ++m_playCalls;
    int64_t start = fromMs.value_or(m_positionMs);
    // Starting exactly at the length is accepted; the next advance, even by 0, then ends playback.
    if (start > m_lengthMs || start < 0) return false;
    if (!fromMs && m_state == DeviceState::Playing) return true;
    m_reports.newEpoch();
    m_positionMs = start;
    m_state = DeviceState::Playing;
    return true;
}

void VirtualClockDevice::pause() {
    if (m_state != DeviceState::Playing) return;
    m_reports.newEpoch();
    m_state = DeviceState::Paused;
}

bool VirtualClockDevice::resume() {
    if (m_state != DeviceState::Paused) return false;
    m_reports.newEpoch();
    m_state = DeviceState::Playing;
    return true;
}

void VirtualClockDevice::stop() {
    m_reports.newEpoch();
    m_state = DeviceState::Stopped;
}

// Clamps where play refuses: with length 1000, seek(1500) lands on 1000 but play(1500) returns
// false. A playing device is left stopped and needs a new play.
void VirtualClockDevice::seek(int64_t ms) {
    m_reports.newEpoch();
    m_positionMs = std::clamp<int64_t>(ms, 0, m_lengthMs);
    m_state = DeviceState::Stopped;
}

void VirtualClockDevice::advance(int64_t ms) {
    if (m_state != DeviceState::Playing) return;
    m_positionMs = std::min(m_lengthMs, m_positionMs + ms);
    // From 900 of 1000, advancing 250 stops at 1000 and posts one end; later calls return early
    // because the state is no longer Playing.
    if (m_positionMs < m_lengthMs) return;
    m_state = DeviceState::Stopped;
    m_reports.postEnded(m_reportContext);
}

// Works in whatever state the device is, keeps the position and, unlike stop, starts no new epoch.
void VirtualClockDevice::injectFailure(const QString& reason) {
    m_state = DeviceState::Stopped;
    m_reports.postFailed(m_reportContext, reason.toStdString());
}

void VirtualClockDevice::injectServerVolume(int volume) {
    // Written directly, so setVolumeCalls still counts only volumes set through the device
    // interface.
    m_volume = volume;
    m_reports.postVolumeChanged(m_reportContext);
}
