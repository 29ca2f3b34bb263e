#include "camera/FaceDetectorModule.h"

#include "camera/CameraLog.h"
#include "platform/base/AppPaths.h"

#include <QFileInfo>
#include <QPluginLoader>

ModuleFaceDetector::ModuleFaceDetector(QStringList candidates, QString cascadeFile)
    : m_candidates(std::move(candidates)), m_cascadeFile(std::move(cascadeFile))
{
}

// The detector goes before its module's loader; the module itself stays loaded.
ModuleFaceDetector::~ModuleFaceDetector()
{
    m_detector.reset();
}

QStringList ModuleFaceDetector::moduleCandidates()
{
    return AppPaths::moduleCandidates(QStringLiteral(KESTRO_FACE_MODULE_FILE), QStringLiteral(KESTRO_BUILD_DIR),
                                      QStringLiteral(KESTRO_FACE_MODULE_BUILD_DIR));
}

QString ModuleFaceDetector::defaultCascade()
{
    return QStringLiteral(KESTRO_FACE_CASCADE);
}

void ModuleFaceDetector::open()
{
    m_tried = true;
    QStringList tried;
    for (const QString &path : std::as_const(m_candidates)) {
        if (!QFileInfo::exists(path))
            continue;
        auto loader = std::make_unique<QPluginLoader>(path);
        if (auto *factory = qobject_cast<FaceDetectorFactory *>(loader->instance())) {
            m_detector = factory->create(m_cascadeFile);
            m_loader = std::move(loader);
            return;
        }
        tried.append(loader->errorString());
    }
    qCWarning(lcVision, "the face detector module did not load (%s); framing finds no faces",
              qUtf8Printable(tried.isEmpty() ? QStringLiteral("not found") : tried.join(QStringLiteral("; "))));
}

QList<QRectF> ModuleFaceDetector::detect(const QImage &picture, const QRectF &area)
{
    if (!m_tried)
        open();
    return m_detector ? m_detector->detect(picture, area) : QList<QRectF>();
}
