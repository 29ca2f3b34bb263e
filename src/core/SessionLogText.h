#pragma once

#include <QString>

namespace SessionLogText {

// The text with every credential it carries masked wherever it stands, in one
// pass: the value after a name that names a secret, a URL's password and its
// code, signature or key parameters, a command line's user and cookie, the
// credential after "Bearer" or "Basic", and a pair's value in a JSON text; and
// last, as a floor under these, every secret the app holds, by its value
// (SessionLogSecrets). The words around stay readable.
QString masked(const QString &text);

} // namespace SessionLogText
