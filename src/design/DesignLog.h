// The design kit's log category, "ai.brightloom.kestro.design".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDesign)
