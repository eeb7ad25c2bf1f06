#pragma once

// Wires the window to the desktop's media controls, as the hot key is wired: the service's
// requests become the window's own commands, and the player's events become the state it
// shows. Every request runs what a button's click runs, and only when a file is open.
// GUI thread only.

#include <QObject>
#include <QString>

#include "platform/dbus/MprisState.h"

class MprisService;
class TForm1;

class MprisBridge : public QObject {
    Q_OBJECT

public:
    MprisBridge(TForm1& form, MprisService& service);

private:
    bool fileOpen() const;
    bool playing() const;
    MprisState currentState();
    void publish();
    void playPause();
    void play();
    void pause();
    void seekBy(qint64 offsetUs);
    void setPosition(const QString& trackId, qint64 positionUs);
    void setVolume(double volume);
    qint64 positionUs() const;

    TForm1& m_form;
    MprisService& m_service;
    // The file in use and the device it was read for.
    int m_trackDeviceId = 0;
    MprisTrack m_track;
};
