#pragma once

#include <QString>

// Where the app's bundle lies and what it carries. The build lays the app out
// as a bundle tree ("<root>/Applications/Quillo.app/Contents/MacOS/Quillo"),
// and `cmake --install` lays out the same tree.
namespace AppBundle {

// The folder the known install paths are taken under: the setting
// KESTRO_APPLICATIONS_ROOT (the environment), "/" when unset or empty.
QString applicationsRoot();

// The running app's bundle: the canonical path three folders above its
// executable (/proc/self/exe), so a path through "..", or a link, is judged by
// where it really leads.
QString bundlePath();
// The bundle of an executable at `executablePath`, canonical; empty when it doesn't exist.
QString bundleOf(const QString &executablePath);

// Whether a canonical bundle path lies under "<root>/Applications/".
bool isInApplications(const QString &bundlePath, const QString &root);

// A bundle's embedded system extension: "Contents/Library/SystemExtensions/<id>.systemextension".
QString embeddedExtension(const QString &bundlePath, const QString &extensionID);

} // namespace AppBundle
