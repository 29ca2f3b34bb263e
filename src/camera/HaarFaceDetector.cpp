#include "camera/HaarFaceDetector.h"

#include "camera/HaarFaceDetectorScorer.h"

#include <QLoggingCategory>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The vision category, defined here as well: the detector is built into a module
// apart from the camera library.
const QLoggingCategory &lcFaces()
{
    static const QLoggingCategory category("ai.brightloom.kestro.vision", QtInfoMsg);
    return category;
}

} // namespace

QString HaarFaceDetector::defaultCascade()
{
    return QStringLiteral(KESTRO_FACE_CASCADE);
}

HaarFaceDetector::HaarFaceDetector(const QString &cascadeFile)
    : m_cascadeFile(cascadeFile), m_reducer(std::make_unique<AreaReducer>())
{
}

HaarFaceDetector::~HaarFaceDetector() = default;

QList<QRectF> HaarFaceDetector::detect(const QImage &picture)
{
    if (m_failed || picture.isNull())
        return {};
    if (!m_loaded) {
        bool ok = false;
        const std::string file = m_cascadeFile.toStdString();
        m_scorer = std::make_unique<HaarWindowScorer>();
        if (m_scorer->load(file)) {
            ok = true;
        } else {
            m_scorer.reset();
            m_cascade = std::make_unique<cv::CascadeClassifier>();
            try {
                ok = m_cascade->load(file);
            } catch (const cv::Exception &) {
                ok = false;
            }
        }
        if (!ok) {
            // Once: without the cascade every later picture would say the same.
            qCWarning(lcFaces, "face cascade not loaded from %s; framing finds no faces", qUtf8Printable(m_cascadeFile));
            m_failed = true;
            return {};
        }
        m_loaded = true;
    }

    const QImage argb = picture.format() == QImage::Format_ARGB32_Premultiplied
                            ? picture
                            : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const cv::Mat bgra(argb.height(), argb.width(), CV_8UC4, const_cast<uchar *>(argb.constBits()), argb.bytesPerLine());
    // The cascade's window is 24 pixels, so a picture 480 wide finds faces
    // down to a twentieth of its width as it is; more pixels would only be
    // scaled down again by the detector, at a cost. Halvings of the colour
    // picture take OpenCV's fast path for boxes of 2 × 2, the rest of the
    // reduction is done on the grey one.
    cv::Mat colour = bgra;
    while (colour.cols >= 2 * detectionWidth) {
        cv::Mat half;
        cv::resize(colour, half, cv::Size(colour.cols / 2, colour.rows / 2), 0, 0, cv::INTER_AREA);
        colour = half;
    }
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGRA2GRAY);
    if (grey.cols > detectionWidth) {
        // Our reduction gives OpenCV's pixels in half the time; OpenCV's own
        // where the factor is a whole one.
        cv::Mat reduced;
        const cv::Size size(detectionWidth, std::max(1, int(std::lround(double(grey.rows) * detectionWidth / grey.cols))));
        if (!m_reducer->reduce(grey, reduced, size))
            cv::resize(grey, reduced, size, 0, 0, cv::INTER_AREA);
        grey = reduced;
    }
    cv::equalizeHist(grey, grey);

    // The cascade's smallest face is a twentieth of the picture's width.
    const double width = grey.cols;
    const double height = grey.rows;
    const int least = grey.cols / 20;
    if (grey.rows < least)
        return {};
    std::vector<cv::Rect> found;
    try {
        if (m_scorer)
            m_scorer->detectMultiScale(grey, found, 1.1, 4, cv::Size(least, least));
        else
            m_cascade->detectMultiScale(grey, found, 1.1, 4, 0, cv::Size(least, least));
    } catch (const cv::Exception &) {
        return {};
    }

    QList<QRectF> faces;
    for (const cv::Rect &box : found) {
        // Top-left pixels to a bottom-left unit rectangle.
        faces.append(QRectF(box.x / width, 1 - (box.y + box.height) / height, box.width / width, box.height / height));
    }
    return faces;
}
