// The notes editor's log category, "ai.brightloom.kestro.notes".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcNotes)
