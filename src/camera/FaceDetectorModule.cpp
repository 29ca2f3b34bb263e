/*
 * Forwards pictures to a detector that lives in a separately loaded module. The first detect()
 * runs open(), which asks the module's factory for the detector; later calls reuse whatever that
 * attempt left in m_detector.
 */
#include "camera/FaceDetectorModule.h"

#include "camera/CameraLog.h"
#include "platform/base/Modules.h"

ModuleFaceDetector::ModuleFaceDetector(QStringList candidates, QString cascadeFile)
    : m_candidates(std::move(candidates)), m_cascadeFile(std::move(cascadeFile))
{
}

ModuleFaceDetector::~ModuleFaceDetector() = default;

QStringList ModuleFaceDetector::moduleCandidates()
{
    return Modules::candidates(QStringLiteral(KESTRO_FACE_MODULE_FILE), QStringLiteral(KESTRO_BUILD_DIR),
                               QStringLiteral(KESTRO_FACE_MODULE_BUILD_DIR));
}

QString ModuleFaceDetector::defaultCascade()
{
    return QStringLiteral(KESTRO_FACE_CASCADE);
}

void ModuleFaceDetector::open()
{
    // Set before the attempt, so a failed load is neither retried nor logged again for later
    // pictures.
    m_tried = true;
    QString why;
    if (auto *factory = Modules::open<FaceDetectorFactory>(m_candidates, why))
        m_detector = factory->create(m_cascadeFile);
    else
        qCWarning(lcVision, "the face detector module did not load (%s); framing finds no faces", qUtf8Printable(why));
}

QList<QRectF> ModuleFaceDetector::detect(const QImage &picture)
{
    if (!m_tried)
        open();
    return m_detector ? m_detector->detect(picture) : QList<QRectF>();
}
