/*
 * Makes a new HaarFaceDetector from the given cascade file, owned by the caller.
 */
#include "camera/facemodule/HaarFaceDetectorFactory.h"

#include "camera/HaarFaceDetector.h"

std::unique_ptr<FaceDetector> HaarFaceDetectorFactory::create(const QString &cascadeFile)
{
    return std::make_unique<HaarFaceDetector>(cascadeFile);
}

#include "moc_HaarFaceDetectorFactory.cpp"
