#pragma once

#include "camera/FaceDetectorModule.h"

#include <QObject>

// The face detector module's exported object, found by its interface.
class HaarFaceDetectorFactory : public QObject, public FaceDetectorFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KestroFaceDetectorFactory_iid)
    Q_INTERFACES(FaceDetectorFactory)

public:
    std::unique_ptr<FaceDetector> create(const QString &cascadeFile) override;
};
