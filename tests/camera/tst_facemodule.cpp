// The app's face detector behind its module: nothing of OpenCV's object
// detection is loaded until the first picture, and a module that is missing or
// won't load leaves framing without faces rather than failing.
#include "SyntheticFace.h"

#include "camera/FaceDetectorModule.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Whether a file whose name contains `name` is mapped into this process.
bool mapped(const QString &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(maps.readAll()).contains(name);
}

} // namespace

class TestFaceModule : public QObject
{
    Q_OBJECT

private slots:
    void opensTheModuleForTheFirstPicture()
    {
        // Not linked into the camera library: only the module brings it.
        QVERIFY(!mapped(QStringLiteral("libopencv_objdetect")));
        const QStringList candidates = ModuleFaceDetector::moduleCandidates();
        QVERIFY(!candidates.isEmpty());
        const QString module = QFileInfo(candidates.last()).fileName();

        ModuleFaceDetector detector;
        QVERIFY(!detector.loaded());
        QVERIFY(!mapped(module));

        const QList<QRectF> faces = detector.detect(syntheticFace({1280, 720}, {640, 360}, 160));
        QVERIFY(detector.loaded());
        QVERIFY(mapped(module));
        QVERIFY(mapped(QStringLiteral("libopencv_objdetect")));
        QCOMPARE(faces.size(), 1);
        QVERIFY(faces.first().contains(QPointF(0.5, 0.5)));
    }

    void withoutTheModuleFramingFindsNoFaces_data()
    {
        // The one place the module is looked for; empty contents: no such file.
        QTest::addColumn<QByteArray>("contents");
        QTest::addRow("missing") << QByteArray();
        QTest::addRow("not a module") << QByteArray("not a library");
    }

    void withoutTheModuleFramingFindsNoFaces()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("libkestro_facedetector.so"));
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        LogCapture log;
        ModuleFaceDetector detector({path});
        const QImage face = syntheticFace({1280, 720}, {640, 360}, 160);
        QVERIFY(detector.detect(face).isEmpty());
        QVERIFY(detector.detect(face).isEmpty());
        QVERIFY(!detector.loaded());
        // Once, not for every picture.
        QCOMPARE(log.messages(QStringLiteral("vision")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFaceModule)
#include "tst_facemodule.moc"
