#pragma once

#include <QLocale>
#include <QString>
#include <QTimeZone>

// Localized date and time text through ICU: a date-time skeleton (Unicode Technical
// Standard #35, such as "MMMdjmm") becomes the locale's best pattern, and dates
// are formatted with the Gregorian calendar in the given time zone.
//
// Dates are seconds since 1970. Formatters are costly to build, so each thread
// keeps the ones it made; the functions may be called from any thread.
namespace DateTemplates {

// The locale's best pattern for the skeleton, such as "h a" for "j" in en-US.
QString bestPattern(const QLocale &locale, const QString &skeleton);

// The date in the locale's best pattern for the skeleton.
QString formatSkeleton(double date, const QLocale &locale, const QTimeZone &timeZone, const QString &skeleton);

// The date in exactly this pattern, with the locale's symbols.
QString formatPattern(double date, const QLocale &locale, const QTimeZone &timeZone, const QString &pattern);

// The time of day in the locale's short time style.
QString shortTime(double date, const QLocale &locale, const QTimeZone &timeZone);

} // namespace DateTemplates
