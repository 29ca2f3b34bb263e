// The one rule for which links in the notes may be opened. The desktop's opener would also
// start launchers and open local files, so every opener of a notes link asks here first.
#pragma once

#include <QUrl>

namespace LinkPolicy {

// Web pages (http and https with a host) and mail addresses (mailto).
bool mayOpen(const QUrl &url);

} // namespace LinkPolicy
