/*
 * Builds the script text sent to the card page and prepares the values that go into it. Free text
 * passes through jsString before it is joined into a call, while numbers and connector lists are
 * written bare and so must already be valid script. The functions share no state.
 */
#include "overlay/PageCalls.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace PageCalls {

QString jsString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'/':
            out += QLatin1String("\\/");
            continue;
        case u'\b':
            out += QLatin1String("\\b");
            continue;
        case u'\f':
            out += QLatin1String("\\f");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        bool escape = u < 0x20 || u == 0x2028 || u == 0x2029;
        // A lone surrogate is written as its code unit, so the page still gets it.
        if (c.isHighSurrogate())
            escape = !(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
        else if (c.isLowSurrogate())
            escape = !(i > 0 && text.at(i - 1).isHighSurrogate());
        if (escape)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString snapshot()
{
    // Yields null, not undefined, when the page has no snapshot function.
    return QStringLiteral("window.kestro && window.kestro.snapshot ? window.kestro.snapshot() : null");
}

QString asr(const QString &message, const QString &speaker)
{
    return QStringLiteral("window.kestro && window.kestro.asr(") + jsString(message) + QStringLiteral(", ") +
           jsString(speaker) + QLatin1Char(')');
}

QString asrEnded(const QString &speaker)
{
    return QStringLiteral("window.kestro && window.kestro.asrEnded(") + jsString(speaker) + QLatin1Char(')');
}

QString listening(bool on)
{
    // Testing for the function first makes the call do nothing on a page that lacks it, instead of
    // throwing.
    return QStringLiteral("window.kestro && window.kestro.listening && window.kestro.listening(") +
           (on ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

QString level(int step)
{
    return QStringLiteral("window.kestro && window.kestro.level && window.kestro.level(") + levelNumber(step) +
           QLatin1Char(')');
}

QString connectors(const QString &toolsJson)
{
    // Joined in unquoted, so the page receives an array rather than a string.
    return QStringLiteral("window.kestro && window.kestro.connectors && window.kestro.connectors(") + toolsJson +
           QLatin1Char(')');
}

QString control(const QString &command, const std::optional<QString> &argument)
{
    QString out = QStringLiteral("window.kestro && window.kestro.control(") + jsString(command);
    // An absent argument is left out of the call, while an empty one is still passed as "".
    if (argument)
        out += QStringLiteral(", ") + jsString(*argument);
    return out + QLatin1Char(')');
}

int levelStep(float level, bool listening)
{
    // NaN has to be caught here, since it would pass through std::min and converting it to int is
    // undefined. A level of 0.33 scales to 6.6 and gives step 7.
    if (!listening || std::isnan(level) || level < 0.0f)
        return 0;
    const float scaled = std::min(level, 1.0f) * 20.0f;
    return static_cast<int>(std::round(scaled));
}

QString levelNumber(int step)
{
    QString text = QString::number(static_cast<double>(step) / 20.0, 'g', QLocale::FloatingPointShortest);
    // Whole results come out without a point: step 20 gives "1" and becomes "1.0", while step 3 is
    // already "0.15".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

namespace {
double clamped(double value, double low, double high)
{
    // std::clamp would hand NaN back, as its comparisons are all false, and the printed "nan" is
    // not JSON.
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, high);
}
} // namespace

QString placeArgument(double cx, double cy, double scale)
{
    // asprintf ignores the locale, so the decimal point is always ".".
    return QString::asprintf("{\"cx\":%.3f,\"cy\":%.3f,\"scale\":%.2f}", clamped(cx, 0.0, 1.0), clamped(cy, 0.0, 1.0),
                             clamped(scale, 0.5, 1.6));
}

QString connectorArray(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Empty or broken text and a top-level object all end up here, so the caller always gets an
    // array.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QStringLiteral("[]");
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

} // namespace PageCalls
