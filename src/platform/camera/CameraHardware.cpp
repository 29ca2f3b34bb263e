#include "platform/camera/CameraHardware.h"

#include "moc_CameraHardware.cpp"
