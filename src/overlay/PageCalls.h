#pragma once

#include <QString>

#include <optional>

// The script expressions the app evaluates in the card page, one call of a
// `window.kestro` function each. Pure text work, so every expression can be
// checked exactly without a web engine.
namespace PageCalls {

// A double-quoted script string literal that reads back as exactly `text`
// (JSON string escapes, "/" escaped, and U+2028/U+2029 escaped too, which older
// script engines refuse inside a literal).
QString jsString(const QString &text);

QString snapshot();
QString asr(const QString &message, const QString &speaker);
QString asrEnded(const QString &speaker);
QString listening(bool on);
// `step` is the level step, 0…20; the page receives step ÷ 20.
QString level(int step);
// `toolsJson` must already be a JSON array text (see connectorArray).
QString connectors(const QString &toolsJson);
QString control(const QString &command, const std::optional<QString> &argument = std::nullopt);

// The level step 0…20 for a level while listening: negative or NaN gives 0,
// above 1 counts as 1, halves round away from zero in single precision.
int levelStep(float level, bool listening);
// q ÷ 20 as the shortest decimal that reads back as the same double, with at
// least one fractional digit: "0.0", "0.05", … "1.0".
QString levelNumber(int step);

// The "place" argument: cx and cy clamped to 0…1, scale to 0.5…1.6, NaN to the
// lower bound, formatted {"cx":%.3f,"cy":%.3f,"scale":%.2f} with "." decimals.
QString placeArgument(double cx, double cy, double scale);

// The connector list as it may go into script: the text parsed and written
// again as a compact JSON array, or "[]" when it is not an array.
QString connectorArray(const QString &json);

} // namespace PageCalls
