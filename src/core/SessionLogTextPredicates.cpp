#include "core/SessionLogTextPredicates.h"

#include "core/SessionLogNames.h"

#include <algorithm>

using namespace SessionLogNames;

namespace SessionLogText {

bool isCredentialChar(QChar c)
{
    static const QLatin1StringView marks("-._~+/=");
    return (c.unicode() < 128 && c.isLetterOrNumber()) || marks.contains(c);
}

bool looksLikeCredential(QStringView run)
{
    if (run.isEmpty())
        return false;
    if (run.size() > 15 || !std::all_of(run.begin(), run.end(), [](QChar c) { return c.isLetter(); }))
        return true;
    const QStringView rest = run.mid(1);
    return !std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isLower(); });
}

bool isSecretUrlParameter(QStringView name)
{
    const QString lower = name.toString().toLower();
    return isOneOf(lower, {QLatin1StringView("code"), QLatin1StringView("sig"), QLatin1StringView("key")});
}

bool isCredentialText(const QString &text)
{
    const QString start = text.trimmed();
    return start.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("authorization:"), Qt::CaseInsensitive);
}

bool isLinkingWord(QStringView word)
{
    for (const QLatin1StringView linking :
         {QLatin1StringView("is"), QLatin1StringView("was"), QLatin1StringView("are"), QLatin1StringView("were")}) {
        if (word.compare(linking, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isEither(QStringView text, QLatin1StringView one, QLatin1StringView other)
{
    return text.compare(one, Qt::CaseInsensitive) == 0 || text.compare(other, Qt::CaseInsensitive) == 0;
}

} // namespace SessionLogText
