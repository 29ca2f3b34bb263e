/*
 * Stands in for the virtual camera in memory: queries are answered from public fields the test
 * fills in, and calls leave counts and lists behind for it to check. The three result codes choose
 * success, 0, or failure for opening the queue, starting a stream and enqueuing; a failing call
 * returns its code and records nothing.
 */
#pragma once

#include "platform/virtualcam/VirtualCamera.h"

#include <QHash>
#include <QList>

// A virtual camera whose answers the test sets, and which records what it was asked.
class FakeVirtualCamera final : public VirtualCamera
{
public:
    struct Device
    {
        quint32 id = 0;
        std::optional<QString> uid;
        QList<quint32> streams;
    };

    QList<quint32> devices() override
    {
        ++deviceScans;
        QList<quint32> ids;
        for (const Device &device : deviceList)
            ids.append(device.id);
        return ids;
    }
    // Gives nullopt both for an id not in the list and for a listed device without a uid. If ids
    // repeat, the first entry wins.
    std::optional<QString> deviceUID(quint32 device) override
    {
        for (const Device &d : deviceList) {
            if (d.id == device)
                return d.uid;
        }
        return std::nullopt;
    }
    QList<quint32> streams(quint32 device) override
    {
        for (const Device &d : deviceList) {
            if (d.id == device)
                return d.streams;
        }
        return {};
    }
    int openQueue(quint32, quint32 stream) override
    {
        if (openCode == 0) {
            queueOpen = true;
            openedStream = stream;
        }
        return openCode;
    }
    int startStream(quint32, quint32) override
    {
        if (startCode == 0)
            ++starts;
        return startCode;
    }
    void stopStream(quint32, quint32) override { ++stops; }
    void closeQueue() override { queueOpen = false; }
    int queueCount() override { return count; }
    int queueCapacity() override { return capacity; }
    // The three lists grow together, so one index describes one accepted frame. The count field is
    // left alone: queueCount() changes only when the test sets it.
    int enqueue(const QImage &frame, const FrameFormat &format, quint64, VirtualCamProtocol::Duration duration) override
    {
        if (enqueueCode != 0)
            return enqueueCode;
        formats.append(format);
        durations.append(duration);
        sizes.append(frame.size());
        return 0;
    }
    bool hasProperty(quint32, const QString &name) override { return properties.contains(name); }
    // A missing name gives nullopt, and so does a name stored with nullopt, but hasProperty() is
    // true for the second.
    std::optional<QString> property(quint32, const QString &name) override { return properties.value(name); }

    QList<Device> deviceList;
    int openCode = 0;
    int startCode = 0;
    int enqueueCode = 0;
    int count = 0;
    int capacity = 2;
    QHash<QString, std::optional<QString>> properties;

    int deviceScans = 0;
    int starts = 0;
    int stops = 0;
    bool queueOpen = false;
    quint32 openedStream = 0;
    QList<FrameFormat> formats;
    QList<VirtualCamProtocol::Duration> durations;
    QList<QSize> sizes;
};
