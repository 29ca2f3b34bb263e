// Our window scorer against OpenCV's CascadeClassifier on the same cascades:
// rectangle for rectangle, the windows that pass every stage (minNeighbors 0)
// and the grouped faces, over drawn faces of many sizes and places, noise,
// pictures of one shade, areas of a picture and pictures too small to search.
// And our reduction of the grey picture against cv::resize's.
#include "SyntheticFace.h"

#include "camera/HaarFaceDetector.h"
#include "camera/HaarFaceDetectorScorer.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSize>
#include <QPainter>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

namespace {

QString cascadeDir()
{
    return QFileInfo(HaarFaceDetector::defaultCascade()).absolutePath();
}

QString cascadeFile(const QString &name)
{
    return cascadeDir() + QLatin1Char('/') + name;
}

// The grey picture a face pass searches: BGRA to grey, reduced to 480 wide.
cv::Mat greyOf(const QImage &picture)
{
    QImage argb = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const cv::Mat bgra(argb.height(), argb.width(), CV_8UC4, argb.bits(), argb.bytesPerLine());
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    if (grey.cols > HaarFaceDetector::detectionWidth) {
        cv::Mat reduced;
        cv::resize(grey, reduced,
                   cv::Size(HaarFaceDetector::detectionWidth,
                            std::max(1, grey.rows * HaarFaceDetector::detectionWidth / grey.cols)),
                   0, 0, cv::INTER_AREA);
        grey = reduced;
    }
    return grey;
}

cv::Mat noise(cv::Size size, unsigned seed, double blur)
{
    cv::Mat picture(size, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    if (blur > 0)
        cv::GaussianBlur(picture, picture, cv::Size(0, 0), blur);
    return picture;
}

enum class Kind {
    face,
    faceWithNoise,
    faceEqualised,
    turnedFaces,
    twoFaces,
    faceLeavingThePicture,
    areaAroundTheFace,
    noise,
    blurredNoise,
    oneShade,
    empty
};

cv::Mat picture(Kind kind, int seed)
{
    std::mt19937 random(unsigned(seed) * 7919u + 17u);
    const auto between = [&](double low, double high) { return low + (high - low) * double(random() % 10000) / 10000.0; };
    const QSize frame(1280, 720);
    const QPointF centre(between(250, 1030), between(200, 520));
    const double width = between(60, 420);
    switch (kind) {
    case Kind::face:
        return greyOf(syntheticFace(frame, centre, width));
    case Kind::faceWithNoise: {
        cv::Mat grey = greyOf(syntheticFace(frame, centre, width));
        cv::Mat grain(grey.size(), CV_8SC1);
        cv::RNG(unsigned(seed)).fill(grain, cv::RNG::NORMAL, 0, 12);
        cv::Mat out;
        grey.convertTo(out, CV_16S);
        cv::Mat grain16;
        grain.convertTo(grain16, CV_16S);
        out += grain16;
        out.convertTo(grey, CV_8U);
        return grey;
    }
    case Kind::faceEqualised: {
        cv::Mat grey = greyOf(syntheticFace(frame, centre, width));
        cv::equalizeHist(grey, grey);
        return grey;
    }
    case Kind::turnedFaces: {
        QImage face = syntheticFace(frame, centre, width);
        QImage turned(frame, QImage::Format_ARGB32_Premultiplied);
        turned.fill(QColor(70, 80, 95));
        QPainter painter(&turned);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(centre);
        painter.rotate(between(-12, 12));
        painter.scale(between(0.9, 1.1), between(0.9, 1.1));
        painter.translate(-centre);
        painter.drawImage(0, 0, face);
        return greyOf(turned);
    }
    case Kind::twoFaces: {
        QImage both = syntheticFace(frame, QPointF(between(150, 450), between(150, 550)), between(60, 200));
        QPainter painter(&both);
        const QImage other = syntheticFace(frame, QPointF(between(800, 1100), between(150, 550)), between(60, 250));
        painter.drawImage(QRect(640, 0, 640, 720), other, QRect(640, 0, 640, 720));
        return greyOf(both);
    }
    case Kind::faceLeavingThePicture:
        return greyOf(syntheticFace(frame, QPointF(seed % 2 ? between(-20, 60) : between(1220, 1300), between(60, 660)),
                                    between(120, 300)));
    case Kind::areaAroundTheFace: {
        // A part of a picture around its face: rows longer than the part.
        const cv::Mat grey = greyOf(syntheticFace(frame, centre, width));
        const double w = width * grey.cols / frame.width();
        const cv::Rect around(int(centre.x() * grey.cols / frame.width() - w),
                              int(centre.y() * grey.rows / frame.height() - w), int(2 * w) + seed % 3,
                              int(2.4 * w) + seed % 5);
        return grey(around & cv::Rect(0, 0, grey.cols, grey.rows));
    }
    case Kind::noise:
        return noise(cv::Size(24 + int(random() % 420), 24 + int(random() % 300)), unsigned(seed), 0);
    case Kind::blurredNoise:
        return noise(cv::Size(24 + int(random() % 420), 24 + int(random() % 300)), unsigned(seed), between(1, 6));
    case Kind::oneShade:
        return cv::Mat(270, 480, CV_8UC1, cv::Scalar(seed * 37 % 256));
    case Kind::empty:
        break;
    }
    // Empty, and too small to hold a window: none, one short in width, one
    // short in height, one just the window's size and one a pixel larger.
    static const cv::Size sizes[] = {{0, 0}, {1, 1}, {23, 90}, {90, 23}, {24, 24}, {25, 25}, {26, 31}};
    const cv::Size size = sizes[size_t(seed) % std::size(sizes)];
    return size.area() ? noise(size, unsigned(seed), 1.5) : cv::Mat();
}

// A cascade of one stage whose stumps always take their left leaf (their
// threshold is out of reach), over a small window: what passes depends only on
// the stage's sum of those leaves against its threshold, and on which windows
// are visited at all.
QByteArray oneStageCascade(const QList<double> &leaves, double stageThreshold)
{
    QByteArray stumps;
    for (const double leaf : leaves)
        stumps += QByteArray("<_><internalNodes>0 -1 0 1.0e+30</internalNodes><leafValues>") +
                  QByteArray::number(leaf, 'e', 17) + " 0.</leafValues></_>\n";
    return QByteArray("<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade type_id=\"opencv-cascade-classifier\">"
                      "<stageType>BOOST</stageType><featureType>HAAR</featureType><height>6</height><width>6</width>"
                      "<stageParams><maxWeakCount>") +
           QByteArray::number(leaves.size()) +
           "</maxWeakCount></stageParams><featureParams><maxCatCount>0</maxCatCount></featureParams>"
           "<stageNum>1</stageNum><stages><_><maxWeakCount>" +
           QByteArray::number(leaves.size()) + "</maxWeakCount><stageThreshold>" +
           QByteArray::number(stageThreshold, 'e', 17) + "</stageThreshold><weakClassifiers>\n" + stumps +
           "</weakClassifiers></_></stages><features><_><rects><_>0 0 3 3 -1.</_><_>1 1 3 3 2.</_></rects></_>"
           "</features></cascade>\n</opencv_storage>\n";
}

// A face pass done with OpenCV's own steps throughout (its reduction, its
// classifier), as the detector did before it had a scorer and a reduction of
// its own: the boxes the detector must still give.
QList<QRectF> openCVPass(cv::CascadeClassifier &cascade, const QImage &picture)
{
    QImage argb = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cv::Mat colour(argb.height(), argb.width(), CV_8UC4, argb.bits(), argb.bytesPerLine());
    while (colour.cols >= 2 * HaarFaceDetector::detectionWidth) {
        cv::Mat half;
        cv::resize(colour, half, cv::Size(colour.cols / 2, colour.rows / 2), 0, 0, cv::INTER_AREA);
        colour = half;
    }
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGRA2GRAY);
    const int detectionWidth = HaarFaceDetector::detectionWidth;
    if (grey.cols > detectionWidth) {
        cv::Mat reduced;
        cv::resize(grey, reduced,
                   cv::Size(detectionWidth, std::max(1, int(std::lround(double(grey.rows) * detectionWidth / grey.cols)))),
                   0, 0, cv::INTER_AREA);
        grey = reduced;
    }
    cv::equalizeHist(grey, grey);
    const double width = grey.cols;
    const double height = grey.rows;
    const int least = grey.cols / 20;
    if (grey.rows < least)
        return {};
    std::vector<cv::Rect> found;
    cascade.detectMultiScale(grey, found, 1.1, 4, 0, cv::Size(least, least));
    QList<QRectF> faces;
    for (const cv::Rect &box : found) {
        faces.append(QRectF(box.x / width, 1 - (box.y + box.height) / height, box.width / width, box.height / height));
    }
    return faces;
}

// The scorer's vector widths this processor runs: AVX2's where it has them,
// and the 128-bit one.
QList<bool> vectorWidths()
{
    QList<bool> widths{false};
    if (HaarWindowScorer::useWideVectors(true))
        widths.prepend(true);
    return widths;
}

const char *widthName(bool wide)
{
    return wide ? "AVX2" : "128-bit";
}

// A grey picture whose pixels end where memory that cannot be read begins.
class GuardedPicture
{
public:
    explicit GuardedPicture(const cv::Mat &picture)
    {
        const auto bytes = size_t(picture.total());
        const auto page = size_t(sysconf(_SC_PAGESIZE));
        const size_t readable = (bytes + page - 1) / page * page;
        m_size = readable + page;
        m_block = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_block == MAP_FAILED || mprotect(static_cast<uchar *>(m_block) + readable, page, PROT_NONE) != 0)
            qFatal("no guarded page");
        mat = cv::Mat(picture.size(), CV_8UC1, static_cast<uchar *>(m_block) + readable - bytes);
        picture.copyTo(mat);
    }
    ~GuardedPicture() { munmap(m_block, m_size); }
    GuardedPicture(const GuardedPicture &) = delete;
    GuardedPicture &operator=(const GuardedPicture &) = delete;

    cv::Mat mat;

private:
    void *m_block = nullptr;
    size_t m_size = 0;
};

std::vector<cv::Rect> sorted(std::vector<cv::Rect> boxes)
{
    std::sort(boxes.begin(), boxes.end(), [](const cv::Rect &a, const cv::Rect &b) {
        return std::tuple(a.x, a.y, a.width, a.height) < std::tuple(b.x, b.y, b.width, b.height);
    });
    return boxes;
}

QString text(const std::vector<cv::Rect> &boxes)
{
    QStringList parts;
    for (const cv::Rect &box : boxes)
        parts << QStringLiteral("%1,%2 %3x%4").arg(box.x).arg(box.y).arg(box.width).arg(box.height);
    return parts.join(QStringLiteral("; "));
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestHaarScorer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // OpenCV's order of candidates is then that of one thread.
        cv::setNumThreads(1);
        if (!QFileInfo::exists(HaarFaceDetector::defaultCascade()))
            QSKIP("no face cascade installed");
    }

    void sameRectanglesAsOpenCV_data()
    {
        QTest::addColumn<QString>("cascade");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("seed");
        const QString frontal = QStringLiteral("haarcascade_frontalface_default.xml");
        const struct
        {
            const char *name;
            Kind kind;
            int count;
        } kinds[] = {{"face", Kind::face, 10},
                     {"face with noise", Kind::faceWithNoise, 4},
                     {"face equalised", Kind::faceEqualised, 4},
                     {"turned face", Kind::turnedFaces, 4},
                     {"two faces", Kind::twoFaces, 3},
                     {"face leaving the picture", Kind::faceLeavingThePicture, 4},
                     {"area around the face", Kind::areaAroundTheFace, 6},
                     {"noise", Kind::noise, 3},
                     {"blurred noise", Kind::blurredNoise, 4},
                     {"one shade", Kind::oneShade, 2},
                     {"empty or tiny", Kind::empty, 7}};
        for (const auto &kind : kinds)
            for (int seed = 0; seed < kind.count; ++seed)
                QTest::addRow("%s %d", kind.name, seed) << frontal << kind.kind << seed;
        // Other cascades of stumps over upright features, with windows of
        // other sizes and stages of other lengths.
        for (const char *other : {"haarcascade_frontalface_alt.xml", "haarcascade_eye.xml", "haarcascade_profileface.xml"})
            for (const Kind kind : {Kind::face, Kind::areaAroundTheFace, Kind::blurredNoise})
                QTest::addRow("%s, kind %d", other, int(kind)) << QString::fromLatin1(other) << kind << 1;
    }

    void sameRectanglesAsOpenCV()
    {
        QFETCH(QString, cascade);
        QFETCH(Kind, kind);
        QFETCH(int, seed);
        const std::string file = cascadeFile(cascade).toStdString();
        cv::CascadeClassifier opencv;
        QVERIFY(opencv.load(file));
        HaarWindowScorer scorer;
        QVERIFY(scorer.load(file));

        const cv::Mat grey = picture(kind, seed);
        const auto restore = qScopeGuard([] { HaarWindowScorer::useWideVectors(true); });
        int windows = 0;
        for (const int neighbours : {0, 4}) {
            for (const int smallest : {0, 30, 61, 200}) {
                std::vector<cv::Rect> expected;
                if (!grey.empty())
                    opencv.detectMultiScale(grey, expected, 1.1, neighbours, 0, cv::Size(smallest, smallest));
                expected = sorted(expected);
                for (const bool wide : vectorWidths()) {
                    HaarWindowScorer::useWideVectors(wide);
                    std::vector<cv::Rect> ours;
                    scorer.detectMultiScale(grey, ours, 1.1, neighbours, cv::Size(smallest, smallest));
                    ours = sorted(ours);
                    QVERIFY2(ours == expected,
                             qPrintable(QStringLiteral("%1, minNeighbors %2, smallest %3:\nours   %4\nOpenCV %5")
                                            .arg(QLatin1String(widthName(wide)))
                                            .arg(neighbours)
                                            .arg(smallest)
                                            .arg(text(ours), text(expected))));
                    if (neighbours == 0)
                        windows += int(ours.size());
                }
            }
        }
        // A drawn face gives windows to compare, not only empty lists.
        if (cascade.contains(QStringLiteral("frontalface")) &&
            (kind == Kind::face || kind == Kind::faceEqualised || kind == Kind::twoFaces))
            QVERIFY2(windows > 0, "the drawn face passes no window");
    }

    // Another scale step, and the raw windows of a larger picture: every
    // size from the cascade's window up.
    void sameWindowsAtOtherScaleSteps_data()
    {
        QTest::addColumn<double>("step");
        QTest::addRow("1.05") << 1.05;
        QTest::addRow("1.2") << 1.2;
        QTest::addRow("1.5") << 1.5;
    }

    void sameWindowsAtOtherScaleSteps()
    {
        QFETCH(double, step);
        const std::string file = HaarFaceDetector::defaultCascade().toStdString();
        cv::CascadeClassifier opencv;
        QVERIFY(opencv.load(file));
        HaarWindowScorer scorer;
        QVERIFY(scorer.load(file));
        const cv::Mat grey = greyOf(syntheticFace({1280, 720}, {500, 330}, 240));
        std::vector<cv::Rect> expected;
        opencv.detectMultiScale(grey, expected, step, 0, 0, cv::Size());
        QVERIFY(!expected.empty());
        const auto restore = qScopeGuard([] { HaarWindowScorer::useWideVectors(true); });
        for (const bool wide : vectorWidths()) {
            HaarWindowScorer::useWideVectors(wide);
            std::vector<cv::Rect> ours;
            scorer.detectMultiScale(grey, ours, step, 0, cv::Size());
            QCOMPARE(sorted(ours), sorted(expected));
        }
    }

    // Cascades made to pass every window or none on one detail of the
    // arithmetic: which windows are visited (the scale steps, the row and
    // column steps, the last rows OpenCV's stripes reach), the stage's sum
    // kept in double (1e8 + 1 - 1e8 is 0 in float), the stage threshold
    // eased by OpenCV's 1e-5 as it reads it, and the largest size searched
    // where none is as large as the smallest asked.
    void sameWindowsOnEdgesOfTheArithmetic_data()
    {
        QTest::addColumn<QByteArray>("cascade");
        QTest::addColumn<bool>("anyPass");
        QTest::addRow("every window") << oneStageCascade({1.0}, 0.5) << true;
        QTest::addRow("sum in double") << oneStageCascade({1e8, 1.0, -1e8}, 0.5) << true;
        QTest::addRow("threshold eased") << oneStageCascade({0.5}, 0.500005) << true;
        QTest::addRow("no window") << oneStageCascade({0.25}, 0.5) << false;
    }

    void sameWindowsOnEdgesOfTheArithmetic()
    {
        QFETCH(QByteArray, cascade);
        QFETCH(bool, anyPass);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("cascade.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cascade);
        file.close();
        cv::CascadeClassifier opencv;
        QVERIFY(opencv.load(file.fileName().toStdString()));
        HaarWindowScorer scorer;
        QVERIFY(scorer.load(file.fileName().toStdString()));
        const auto restore = qScopeGuard([] { HaarWindowScorer::useWideVectors(true); });
        // Sizes where the stripes' rows end short of the last row, and others.
        for (const cv::Size size :
             {cv::Size(480, 270), cv::Size(97, 61), cv::Size(64, 200), cv::Size(33, 17), cv::Size(6, 6)}) {
            // A step of 2 meets a size of twice the window exactly, from
            // which on every column and row is visited rather than every other.
            for (const double step : {1.1, 2.0}) {
                for (const int smallest : {0, 13, 40, 300}) {
                    const cv::Mat grey = noise(size, unsigned(size.area()), 0);
                    std::vector<cv::Rect> expected;
                    opencv.detectMultiScale(grey, expected, step, 0, 0, cv::Size(smallest, smallest));
                    QCOMPARE(expected.empty(), !anyPass);
                    for (const bool wide : vectorWidths()) {
                        HaarWindowScorer::useWideVectors(wide);
                        std::vector<cv::Rect> ours;
                        scorer.detectMultiScale(grey, ours, step, 0, cv::Size(smallest, smallest));
                        QVERIFY2(sorted(ours) == sorted(expected),
                                 qPrintable(QStringLiteral("%1, %2×%3, step %4, smallest %5: %6 windows, OpenCV %7")
                                                .arg(QLatin1String(widthName(wide)))
                                                .arg(size.width)
                                                .arg(size.height)
                                                .arg(step)
                                                .arg(smallest)
                                                .arg(ours.size())
                                                .arg(expected.size())));
                    }
                }
            }
        }
    }

    // The scorer reads nothing beyond the picture or its own working space,
    // with either vector width: the picture here, and each of the scorer's
    // buffers, end where memory that cannot be read begins. Small pictures of
    // blurred noise, where windows pass the first stage up to a row's last
    // position, and still give OpenCV's windows.
    void scoringReadsNothingBeyondItsBuffers_data()
    {
        QTest::addColumn<bool>("wideVectors");
        QTest::addColumn<double>("step");
        for (const bool wide : {true, false})
            for (const double step : {1.1, 1.05, 1.25})
                QTest::addRow("%s, step %.2f", widthName(wide), step) << wide << step;
    }

    void scoringReadsNothingBeyondItsBuffers()
    {
        QFETCH(bool, wideVectors);
        QFETCH(double, step);
        if (wideVectors && !HaarWindowScorer::useWideVectors(true))
            QSKIP("this processor has no AVX2");
        const auto restore = qScopeGuard([] {
            HaarWindowScorer::useWideVectors(true);
            HaarWindowScorer::checkReads(false);
        });
        HaarWindowScorer::useWideVectors(wideVectors);
        HaarWindowScorer::checkReads(true);
        const std::string file = HaarFaceDetector::defaultCascade().toStdString();
        cv::CascadeClassifier opencv;
        QVERIFY(opencv.load(file));
        HaarWindowScorer scorer;
        QVERIFY(scorer.load(file));
        std::mt19937 random(7);
        int windows = 0;
        const auto check = [&](cv::Size size, unsigned seed, double blur) {
            const GuardedPicture guarded(noise(size, seed, blur));
            std::vector<cv::Rect> expected;
            opencv.detectMultiScale(guarded.mat, expected, step, 0, 0, cv::Size());
            std::vector<cv::Rect> ours;
            scorer.detectMultiScale(guarded.mat, ours, step, 0, cv::Size());
            windows += int(ours.size());
            return sorted(ours) == sorted(expected);
        };
        QVERIFY(check({31, 37}, 31 * 37, 1.5));
        for (int round = 0; round < 400; ++round) {
            const cv::Size size(24 + int(random() % 48), 24 + int(random() % 48));
            const unsigned seed = random();
            const double blur = 0.8 + double(random() % 40) / 10;
            QVERIFY2(check(size, seed, blur),
                     qPrintable(
                         QStringLiteral("%1×%2, seed %3, blur %4").arg(size.width).arg(size.height).arg(seed).arg(blur)));
        }
        // Windows passed, so the later stages were read as well.
        QVERIFY(windows > 0);
    }

    // The detector's passes give the boxes OpenCV's steps give, with
    // pictures of other sizes than the camera's usual one too.
    void detectorGivesOpenCVsBoxes_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("width");
        QTest::addRow("720p, 260 wide") << QSize(1280, 720) << QPointF(450, 370) << 260.0;
        QTest::addRow("720p, 110 wide") << QSize(1280, 720) << QPointF(900, 300) << 110.0;
        QTest::addRow("720p, 400 wide") << QSize(1280, 720) << QPointF(620, 400) << 400.0;
        QTest::addRow("720p, at the edge") << QSize(1280, 720) << QPointF(150, 360) << 240.0;
        QTest::addRow("1080p") << QSize(1920, 1080) << QPointF(700, 500) << 380.0;
        QTest::addRow("VGA") << QSize(640, 480) << QPointF(300, 240) << 150.0;
        QTest::addRow("narrow") << QSize(400, 300) << QPointF(200, 150) << 120.0;
        QTest::addRow("odd size") << QSize(1283, 721) << QPointF(640, 360) << 200.0;
    }

    void detectorGivesOpenCVsBoxes()
    {
        QFETCH(QSize, frame);
        QFETCH(QPointF, centre);
        QFETCH(double, width);
        cv::CascadeClassifier opencv;
        QVERIFY(opencv.load(HaarFaceDetector::defaultCascade().toStdString()));
        HaarFaceDetector detector;
        const QImage picture = syntheticFace(frame, centre, width);
        const QList<QRectF> everywhere = detector.detect(picture);
        QCOMPARE(everywhere, openCVPass(opencv, picture));
        QVERIFY(!everywhere.isEmpty());
    }

    // Our reduction of the grey picture gives cv::resize's INTER_AREA pixels
    // byte for byte, for the face pass's 640 → 480 and for any other size
    // reduced by no whole factor; it leaves the others to OpenCV.
    void areaReductionSameAsOpenCV_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<bool>("reduces");
        QTest::addRow("the face pass's") << QSize(640, 360) << QSize(480, 270) << true;
        QTest::addRow("a 4:3 camera's") << QSize(640, 480) << QSize(480, 360) << true;
        QTest::addRow("just under the width") << QSize(481, 271) << QSize(480, 270) << true;
        QTest::addRow("nearly half") << QSize(959, 539) << QSize(480, 270) << true;
        QTest::addRow("by 2.5 and 1.5") << QSize(500, 300) << QSize(200, 200) << true;
        QTest::addRow("to four pixels") << QSize(37, 5) << QSize(2, 2) << true;
        QTest::addRow("to one pixel, by whole factors") << QSize(37, 5) << QSize(1, 1) << false;
        QTest::addRow("a column") << QSize(1, 90) << QSize(1, 61) << true;
        QTest::addRow("whole in width only") << QSize(960, 300) << QSize(480, 270) << true;
        QTest::addRow("by a whole factor") << QSize(960, 540) << QSize(480, 270) << false;
        QTest::addRow("same size") << QSize(480, 270) << QSize(480, 270) << false;
        QTest::addRow("enlarged") << QSize(320, 180) << QSize(480, 270) << false;
        QTest::addRow("wider, shorter") << QSize(320, 400) << QSize(480, 270) << false;
    }

    void areaReductionSameAsOpenCV()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(bool, reduces);
        const cv::Size target(to.width(), to.height());
        // A face, noise, and noise seen through an area of a larger picture.
        const cv::Mat face = greyOf(syntheticFace({1280, 720}, {500, 330}, 240));
        cv::Mat drawn;
        cv::resize(face, drawn, cv::Size(from.width(), from.height()), 0, 0, cv::INTER_LINEAR);
        const cv::Mat larger = noise(cv::Size(from.width() + 9, from.height() + 4), 3, 0);
        const cv::Mat pictures[] = {drawn, noise(cv::Size(from.width(), from.height()), 7, 0),
                                    larger(cv::Rect(5, 2, from.width(), from.height()))};
        AreaReducer reducer;
        for (const cv::Mat &picture : pictures) {
            cv::Mat ours;
            QCOMPARE(reducer.reduce(picture, ours, target), reduces);
            if (!reduces) {
                QVERIFY(ours.empty());
                continue;
            }
            cv::Mat expected;
            cv::resize(picture, expected, target, 0, 0, cv::INTER_AREA);
            QCOMPARE(ours.size(), expected.size());
            QCOMPARE(cv::countNonZero(ours != expected), 0);
        }
    }

    // And over sizes drawn at random, reduced by factors from 1 to 3.
    void areaReductionSameAsOpenCVAtManySizes()
    {
        std::mt19937 random(5);
        AreaReducer reducer;
        int compared = 0;
        for (int i = 0; i < 300; ++i) {
            const cv::Size from(1 + int(random() % 700), 1 + int(random() % 500));
            const auto reduced = [&](int length) {
                return std::max(1, int(length / (1 + double(random() % 2000) / 1000)));
            };
            const cv::Size to(reduced(from.width), reduced(from.height));
            const cv::Mat picture = noise(from, unsigned(i), i % 2 ? 1.5 : 0);
            cv::Mat ours;
            if (!reducer.reduce(picture, ours, to))
                continue;
            cv::Mat expected;
            cv::resize(picture, expected, to, 0, 0, cv::INTER_AREA);
            QVERIFY2(cv::countNonZero(ours != expected) == 0,
                     qPrintable(
                         QStringLiteral("%1×%2 to %3×%4").arg(from.width).arg(from.height).arg(to.width).arg(to.height)));
            ++compared;
        }
        QVERIFY(compared > 250);
    }

    // Our resizing of the grey picture to each size a face pass searches
    // gives cv::resize's INTER_LINEAR_EXACT pixels byte for byte: the sizes a
    // 480-wide picture is searched at, then sizes drawn at random, reduced
    // and enlarged, each twice in a row (the second time from the kept
    // weights). The same size and halving both ways are left to OpenCV.
    void linearResizeSameAsOpenCV()
    {
        LinearResizer resizer;
        const auto same = [&](const cv::Mat &picture, cv::Size to) {
            cv::Mat ours;
            if (!resizer.resize(picture, ours, to))
                return false;
            cv::Mat expected;
            cv::resize(picture, expected, to, 0, 0, cv::INTER_LINEAR_EXACT);
            if (ours.size() != expected.size() || cv::countNonZero(ours != expected) != 0)
                qWarning("%d×%d to %d×%d differs", picture.cols, picture.rows, to.width, to.height);
            return ours.size() == expected.size() && cv::countNonZero(ours != expected) == 0;
        };
        const cv::Mat face = greyOf(syntheticFace({1280, 720}, {500, 330}, 240));
        const cv::Mat larger = noise(cv::Size(face.cols + 9, face.rows + 4), 3, 0);
        const cv::Mat pictures[] = {face, noise(face.size(), 7, 0), larger(cv::Rect(5, 2, face.cols, face.rows))};
        int sizes = 0;
        for (double factor = 1.1; cvRound(24 * factor) <= face.rows; factor *= 1.1, ++sizes) {
            const float scale = float(factor);
            const cv::Size to(cvRound(face.cols / scale), cvRound(face.rows / scale));
            for (const cv::Mat &picture : pictures)
                for (int time = 0; time < 2; ++time)
                    QVERIFY(same(picture, to));
        }
        QVERIFY(sizes > 20);

        std::mt19937 random(11);
        int compared = 0;
        for (int i = 0; i < 300; ++i) {
            const cv::Size from(2 + int(random() % 600), 2 + int(random() % 400));
            const auto resized = [&](int length) {
                return std::max(1, int(length / (0.25 + double(random() % 4000) / 1000)));
            };
            const cv::Size to(resized(from.width), resized(from.height));
            const cv::Mat picture = noise(from, unsigned(i), i % 2 ? 1.5 : 0);
            for (int time = 0; time < 2; ++time)
                QVERIFY2(
                    same(picture, to),
                    qPrintable(
                        QStringLiteral("%1×%2 to %3×%4").arg(from.width).arg(from.height).arg(to.width).arg(to.height)));
            ++compared;
        }
        QCOMPARE(compared, 300);

        cv::Mat untouched;
        QVERIFY(!resizer.resize(face, untouched, face.size()));
        QVERIFY(!resizer.resize(face, untouched, cv::Size(face.cols / 2, face.rows / 2)));
        QVERIFY(untouched.empty());
    }

    // It runs cascades of stumps over upright features only; the others
    // (trees, tilted features, local binary patterns, a missing file) are left
    // to OpenCV.
    void loadsOnlyCascadesItRunsAsOpenCVDoes_data()
    {
        QTest::addColumn<QString>("cascade");
        QTest::addColumn<bool>("loads");
        QTest::addRow("frontal faces") << cascadeFile(QStringLiteral("haarcascade_frontalface_default.xml")) << true;
        QTest::addRow("eyes") << cascadeFile(QStringLiteral("haarcascade_eye.xml")) << true;
        QTest::addRow("trees") << cascadeFile(QStringLiteral("haarcascade_frontalface_alt2.xml")) << false;
        QTest::addRow("tilted features") << cascadeFile(QStringLiteral("haarcascade_upperbody.xml")) << false;
        QTest::addRow("local binary patterns")
            << QFileInfo(cascadeDir() + QStringLiteral("/../lbpcascades/lbpcascade_frontalface.xml")).absoluteFilePath()
            << false;
        QTest::addRow("missing") << QStringLiteral("/nonexistent/cascade.xml") << false;
    }

    void loadsOnlyCascadesItRunsAsOpenCVDoes()
    {
        QFETCH(QString, cascade);
        QFETCH(bool, loads);
        if (cascade.startsWith(cascadeDir().section(QLatin1Char('/'), 0, -2)) && !QFileInfo::exists(cascade))
            QSKIP("cascade not installed");
        HaarWindowScorer scorer;
        QCOMPARE(scorer.load(cascade.toStdString()), loads);
        QCOMPARE(scorer.loaded(), loads);
        // Unloaded, it finds nothing, and says so by an empty list.
        std::vector<cv::Rect> found{cv::Rect(1, 2, 3, 4)};
        scorer.detectMultiScale(greyOf(syntheticFace({1280, 720}, {640, 360}, 200)), found, 1.1, 0, cv::Size());
        if (!loads)
            QVERIFY(found.empty());
    }

    // A cascade the scorer leaves to OpenCV still finds faces.
    void detectorFindsFacesWithACascadeLeftToOpenCV()
    {
        const QString trees = cascadeFile(QStringLiteral("haarcascade_frontalface_alt2.xml"));
        if (!QFileInfo::exists(trees))
            QSKIP("cascade not installed");
        HaarFaceDetector detector(trees);
        const QList<QRectF> faces = detector.detect(syntheticFace({1280, 720}, {640, 360}, 200));
        QCOMPARE(faces.size(), 1);
        QVERIFY(faces.first().contains(QPointF(0.5, 0.5)));
    }
};

QTEST_GUILESS_MAIN(TestHaarScorer)
#include "tst_haarscorer.moc"
