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
// name is one of the camera's names, fed YUYV 1280×720 at 1/30 s by write(). Call
// apps list it only once a writer has set its format and keeps writing, so it is
// never left more than 200 ms without a frame. A device another program writes
// to (another user's camera, say) is left to it: the module would take this
// process's frames too, and the readers would see both programs' in turn.
//
// With exclusive_caps (as the camera's module is loaded) v4l2loopback 0.12
// offers capture only while a writer's format stands, and output only while no
// writer is attached; an opener becomes the writer only by starting streaming on
// the output queue, and only a writer's close offers output again. So this
// process starts streaming before its first frame: a camera that merely wrote
// would leave the device offering neither once it ends with nobody reading, and
// the module would then refuse every format until it is reloaded.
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
    // Where the camera stands with its device.
    enum class State {
        none,        // no loopback device carries one of the camera's names
        writing,     // the camera writes to it
        stuck,       // it offers neither capture nor output and can't be taken back
        otherFormat, // another program's format holds it: not written
        failed,      // it refused the camera for another reason (in the log)
        otherWriter, // another program writes to it: not written while it does
    };
    struct Found
    {
        std::unique_ptr<LoopbackOutput> output; // set when writing
        State state = State::none;
        QString path;
    };

    // The first loopback device in `folder` that carries one of the names. The
    // placeholder is drawn only when a device is taken.
    static Found open(const QString &folder, const std::function<QImage()> &placeholder);
    // The node at `path`: a loopback device, or a plain file standing in for one
    // (frames are then written over its start), with no name check.
    static Found openAt(const QString &path, const std::function<QImage()> &placeholder);
    // What an administrator runs when the device can't be taken back.
    static QString reloadCommand();
    ~LoopbackOutput() override;

    QString path() const { return m_path; }
    // A frame for the readers, written now.
    void write(const QImage &frame);
    // The app's newest frame, kept for a reader that opens before the relay runs.
    void setLatest(const QImage &frame);
    int readers() const;

signals:
    void readersChanged(int readers);
    // The device went away (its module was unloaded): nothing more is written.
    void lost();

private:
    LoopbackOutput(UniqueFd fd, QString path, bool standIn, const QImage &placeholder);
    static Found prepare(UniqueFd fd, const QString &path, bool checkName, const std::function<QImage()> &placeholder);
    void convert(const QImage &frame);
    void writeCurrent();
    void keepFed();

    UniqueFd m_fd;
    QString m_path;
    bool m_standIn = false;
    bool m_lost = false;
    QByteArray m_yuyv;
    qint64 m_shownKey = 0; // the cache key of the image m_yuyv holds
    QImage m_placeholder;
    QImage m_latest;
    quint64 m_latestAt = 0;
    QTimer m_keepFed;
    LoopbackReaders *m_readers = nullptr;
};
