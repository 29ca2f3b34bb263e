// What the app calls once at start, before it loads any QML that uses Kestro.Design.
#pragma once

#include <QStringList>

namespace Design {

// Registers Inter (regular, medium, semibold, bold) and the Material Design icon font
// with the application's font database, and makes Inter the application's font, so every
// machine draws the same type ramp. Needs a QGuiApplication. Returns false, after logging
// which, when a family could not be found; the app still runs, in a fallback font.
bool loadFonts();

// The font files loadFonts() looks for, in the order it tries the folders.
QStringList fontSearchFolders();

} // namespace Design
