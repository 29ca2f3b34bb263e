#pragma once

#include "camera/FaceDetector.h"

#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <memory>

// What the face detector module exports: makes the detector with OpenCV's Haar
// cascade (HaarFaceDetector).
class FaceDetectorFactory
{
public:
    virtual ~FaceDetectorFactory() = default;

    // The detector with the cascade in `cascadeFile`.
    virtual std::unique_ptr<FaceDetector> create(const QString &cascadeFile) = 0;
};

#define KestroFaceDetectorFactory_iid "ai.brightloom.kestro.FaceDetectorFactory/2"
Q_DECLARE_INTERFACE(FaceDetectorFactory, KestroFaceDetectorFactory_iid)

// The app's face detector: OpenCV's object detection and what it pulls in (its
// neural network, linear algebra and protocol buffer libraries, a dozen in all)
// live in a module of their own, opened the first time framing looks at a
// picture, so none of them loads before the app's first window. Without the
// module, or when it does not load, it says so once in the log and finds no
// faces: framing leaves the picture as it is.
//
// Called on the vision queue, one call at a time, as FaceDetector is.
class ModuleFaceDetector final : public FaceDetector
{
public:
    // candidates: where the module is looked for, in order (moduleCandidates()).
    explicit ModuleFaceDetector(QStringList candidates = moduleCandidates(), QString cascadeFile = defaultCascade());
    ~ModuleFaceDetector() override;

    QList<QRectF> detect(const QImage &picture) override;

    // Whether the module was opened and made the detector.
    bool loaded() const { return m_detector != nullptr; }

    // Beside an installed app, then (for a program that runs from the build
    // folder) the build's own.
    static QStringList moduleCandidates();
    // The cascade file installed with the build (opencv-data's).
    static QString defaultCascade();

private:
    void open();

    QStringList m_candidates;
    QString m_cascadeFile;
    std::unique_ptr<FaceDetector> m_detector;
    bool m_tried = false;
};
