#pragma once

#include "platform/virtualcam/FrameRing.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

// The camera as other programs see it on Linux: a v4l2loopback device whose card
// name is one of the camera's names, fed YUYV 1280×720 by write(). Call apps list
// it only once a writer has set its format and keeps writing, so it is fed the
// placeholder until frames come and never left more than 200 ms without one.
// Its readers count as viewers where the module reports them.
class LoopbackOutput : public QObject
{
    Q_OBJECT

public:
    // The device, or nothing when no loopback device carries one of the names.
    // The placeholder is drawn only when a device is found.
    static std::unique_ptr<LoopbackOutput> open(const std::function<QImage()> &placeholder);
    ~LoopbackOutput() override;

    QString path() const { return m_path; }
    void write(const QImage &frame);

signals:
    void readersChanged(int readers);

private:
    LoopbackOutput(UniqueFd fd, QString path, const QImage &placeholder);
    void writeCurrent();
    void readEvents();

    UniqueFd m_fd;
    QString m_path;
    QByteArray m_yuyv;
    QTimer m_keepFed;
    QSocketNotifier *m_events = nullptr;
};
