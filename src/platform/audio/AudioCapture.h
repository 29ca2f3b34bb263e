#pragma once

#include <QObject>

// One running capture, from a device or a tap. It runs while the object lives:
// once its destructor has returned, its callback does not run again and lost()
// is not emitted again.
class AudioCapture : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Emitted on the sound system's I/O thread when the capture cannot go on as
    // it is (its device went away, its format changed, the server ended it); a
    // new capture is needed. Take it with a direct connection.
    void lost();
};
