#pragma once

#include "camera/FaceDetector.h"

#include <QString>

#include <memory>

namespace cv {
class CascadeClassifier;
}

// Faces through OpenCV's Haar cascade for frontal faces, on a grey copy of the
// picture at most 480 pixels wide; the smallest face found is a twentieth of the
// picture's width, also where only an area of the picture is searched, unless
// a larger one is asked for.
class HaarFaceDetector final : public FaceDetector
{
public:
    static constexpr int detectionWidth = 480;

    // The cascade file installed with the build (opencv-data's).
    static QString defaultCascade();

    explicit HaarFaceDetector(const QString &cascadeFile = defaultCascade());
    ~HaarFaceDetector() override;

    using FaceDetector::detect;
    QList<QRectF> detect(const QImage &picture, const QRectF &area, double smallest) override;

private:
    QString m_cascadeFile;
    std::unique_ptr<cv::CascadeClassifier> m_cascade; // loaded on first use
    bool m_loaded = false;
    bool m_failed = false;
};
