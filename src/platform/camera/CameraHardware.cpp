#include "platform/camera/CameraHardware.h"
