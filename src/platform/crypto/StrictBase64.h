#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Standard Base64 with its "=" fill, decoded strictly: the length is a multiple
// of four, fill only at the very end, and no other character outside the
// alphabet (no line breaks, no spaces). Qt's own decoder forgives missing fill.
namespace StrictBase64 {
std::optional<QByteArray> decode(QByteArrayView text);
}
