// What the app calls once at start, before it loads any QML that uses Kestro.Design.
#pragma once

#include <QStringList>

namespace Design {

// Registers Inter (regular, medium, semibold, bold) and the Material Design icon font
// with the application's font database, and makes Inter the application's font, so every
// machine draws the same type ramp. Needs a QGuiApplication. Returns false, after logging
// which, when a family could not be found; the app still runs, in a fallback font.
bool loadFonts();

// Starts registering the font files on a thread of its own, which takes a while
// (the font configuration is read on the first), so that it overlaps what the
// caller does next; loadFonts() then waits for it and finishes. Needs a
// QGuiApplication. Nothing may lay out text in between.
void startLoadingFonts();

// The font files loadFonts() looks for, in the order it tries the folders.
QStringList fontSearchFolders();

} // namespace Design
