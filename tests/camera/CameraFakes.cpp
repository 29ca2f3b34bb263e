#include "CameraFakes.h"

#include "moc_CameraFakes.cpp"
