/*
 * Words a provider's refusal for the presenter, testing for admin consent before cancellation so
 * that an access_denied whose text mentions an admin is shown and not ended quietly.
 */
#include "connectors/OAuthError.h"

OAuthError OAuthError::refusal(const QString &service, const QString &code, const std::optional<QString> &description)
{
    QString first;
    if (description) {
        QString text = *description;
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        first = text.section(QLatin1Char('\n'), 0, 0);
    }
    if (first.contains(QLatin1String("AADSTS65001")) || first.contains(QLatin1String("AADSTS90094")) ||
        first.contains(QLatin1String("admin"), Qt::CaseInsensitive)) {
        return OAuthError::refused(QStringLiteral("Your organization's admin has to approve Quillo for ") + service +
                                   QStringLiteral(" first"));
    }
    // A bare access_denied counts as the presenter declining; one with any other description falls
    // through and is shown.
    if (code == QLatin1String("access_denied") && (!description || first.contains(QLatin1String("AADSTS65004"))))
        return OAuthError::canceled();
    return OAuthError::refused(service + QStringLiteral(" said ") + (description ? first : code));
}
