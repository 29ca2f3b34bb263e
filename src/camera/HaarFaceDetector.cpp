#include "camera/HaarFaceDetector.h"

#include "camera/CameraLog.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>

QString HaarFaceDetector::defaultCascade()
{
    return QStringLiteral(KESTRO_FACE_CASCADE);
}

HaarFaceDetector::HaarFaceDetector(const QString &cascadeFile)
    : m_cascadeFile(cascadeFile), m_cascade(std::make_unique<cv::CascadeClassifier>())
{
}

HaarFaceDetector::~HaarFaceDetector() = default;

QList<QRectF> HaarFaceDetector::detect(const QImage &picture)
{
    if (m_failed || picture.isNull())
        return {};
    if (!m_loaded) {
        bool ok = false;
        try {
            ok = m_cascade->load(m_cascadeFile.toStdString());
        } catch (const cv::Exception &) {
            ok = false;
        }
        if (!ok) {
            // Once: without the cascade every later picture would say the same.
            qCWarning(lcVision, "face cascade not loaded from %s; framing finds no faces", qUtf8Printable(m_cascadeFile));
            m_failed = true;
            return {};
        }
        m_loaded = true;
    }

    const QImage argb = picture.format() == QImage::Format_ARGB32_Premultiplied
                            ? picture
                            : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const cv::Mat bgra(argb.height(), argb.width(), CV_8UC4, const_cast<uchar *>(argb.constBits()), argb.bytesPerLine());
    const double scale = std::min(1.0, 640.0 / argb.width());
    cv::Mat grey;
    if (scale < 1) {
        cv::Mat small;
        cv::resize(bgra, small, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::cvtColor(small, grey, cv::COLOR_BGRA2GRAY);
    } else {
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    }
    cv::equalizeHist(grey, grey);

    std::vector<cv::Rect> found;
    try {
        m_cascade->detectMultiScale(grey, found, 1.1, 4, 0, cv::Size(grey.cols / 20, grey.cols / 20));
    } catch (const cv::Exception &) {
        return {};
    }

    QList<QRectF> faces;
    const double width = grey.cols;
    const double height = grey.rows;
    for (const cv::Rect &box : found) {
        // Top-left pixels to a bottom-left unit rectangle.
        faces.append(QRectF(box.x / width, 1 - (box.y + box.height) / height, box.width / width, box.height / height));
    }
    return faces;
}
