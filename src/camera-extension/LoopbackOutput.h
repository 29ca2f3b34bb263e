#pragma once

#include "platform/virtualcam/FrameRing.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class LoopbackReaders;

// The camera as other programs see it on Linux: a v4l2loopback device whose card
// name is one of the camera's names, fed YUYV 1280×720 by write(). Call apps list
// it only once a writer has set its format and keeps writing, so it is never
// left more than 200 ms without a frame.
//
// A reader that opens the device first reads the frame written last, before
// this process can have heard of it. So while nobody reads, the frame kept
// there is the app's newest one while that is under 2 s old, and the
// placeholder only otherwise; once the relay runs, its frames are written as
// they come.
class LoopbackOutput : public QObject
{
    Q_OBJECT

public:
    // The first loopback device that carries one of the names, or nothing. The
    // placeholder is drawn only when a device is found.
    static std::unique_ptr<LoopbackOutput> open(const std::function<QImage()> &placeholder);
    // The node at `path`: a loopback device, or a plain file standing in for one
    // (frames are then written over its start), with no name check.
    static std::unique_ptr<LoopbackOutput> openAt(const QString &path, const std::function<QImage()> &placeholder);
    ~LoopbackOutput() override;

    QString path() const { return m_path; }
    // A frame for the readers, written now.
    void write(const QImage &frame);
    // The app's newest frame, kept for a reader that opens before the relay runs.
    void setLatest(const QImage &frame);
    int readers() const;

signals:
    void readersChanged(int readers);

private:
    LoopbackOutput(UniqueFd fd, QString path, bool standIn, const QImage &placeholder);
    static std::unique_ptr<LoopbackOutput> prepare(UniqueFd fd, const QString &path, bool checkName,
                                                   const std::function<QImage()> &placeholder);
    void convert(const QImage &frame);
    void writeCurrent();
    void keepFed();

    UniqueFd m_fd;
    QString m_path;
    bool m_standIn = false;
    QByteArray m_yuyv;
    qint64 m_shownKey = 0; // the cache key of the image m_yuyv holds
    QImage m_placeholder;
    QImage m_latest;
    quint64 m_latestAt = 0;
    QTimer m_keepFed;
    LoopbackReaders *m_readers = nullptr;
};
