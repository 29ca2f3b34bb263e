/*
 * Turns dates into localized text with ICU, reusing the formatters each thread has built. A
 * skeleton first becomes a pattern through the locale's generator, then takes the same path as a
 * pattern passed in directly; the short time style has its own way to a formatter. Both ways end
 * in the helpers that set calendar and zone and convert seconds for ICU. Failures are cached like
 * successes, so a formatter that could not be built gives an empty string on each later call in
 * that thread.
 */
#include "meetings/DateTemplates.h"

#include <QHash>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace {

// Both types hold UTF-16, so the units are taken as they are; the constructor copies them, and the
// result may outlive the text.
icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    // The length is passed because ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale result = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    // The root locale still formats, so a tag ICU rejects costs the localization, not the text.
    if (U_FAILURE(status) || result.isBogus())
        return icu::Locale::getRoot();
    return result;
}

// Cache keys and formatters both take the zone from here, so an invalid zone shares the entry of
// UTC.
QByteArray zoneId(const QTimeZone &timeZone)
{
    return timeZone.isValid() ? timeZone.id() : QByteArrayLiteral("UTC");
}

// ICU formatters are not safe to share between threads; each thread builds its own.
struct Cache
{
    // A null entry marks a locale whose generator failed.
    QHash<QString, std::shared_ptr<icu::DateTimePatternGenerator>> generators;
    QHash<QString, QString> patterns;
    // Keys begin with "p|" for a pattern or "t|" for the short time, as in "t|de|UTC", so the two
    // kinds cannot collide.
    QHash<QString, std::shared_ptr<icu::DateFormat>> formats;
};

Cache &formatterCache()
{
    thread_local Cache instance;
    return instance;
}

icu::DateTimePatternGenerator *generator(const QLocale &locale)
{
    const QString key = locale.bcp47Name();
    auto &generators = formatterCache().generators;
    auto found = generators.constFind(key);
    if (found != generators.constEnd())
        return found->get();
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<icu::DateTimePatternGenerator> made(
        icu::DateTimePatternGenerator::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status))
        made.reset();
    generators.insert(key, made);
    return made.get();
}

// Puts a time zone and the Gregorian calendar on a freshly made formatter.
std::shared_ptr<icu::DateFormat> prepared(icu::DateFormat *format, const QLocale &locale, const QTimeZone &timeZone)
{
    if (!format)
        return {};
    // Owned from here on, so the early return below frees the formatter too.
    std::shared_ptr<icu::DateFormat> owned(format);
    const QByteArray id = zoneId(timeZone);
    icu::TimeZone *zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString()));
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone, and the formatter then adopts the calendar, so neither is
    // deleted separately on success. Set explicitly because a locale may default to another
    // calendar, as Thai does to the Buddhist one.
    auto *calendar = new icu::GregorianCalendar(zone, icuLocale(locale), status);
    if (U_FAILURE(status)) {
        delete calendar;
        return {};
    }
    owned->adoptCalendar(calendar);
    return owned;
}

QString format(icu::DateFormat *formatter, double date)
{
    if (!formatter)
        return {};
    icu::UnicodeString out;
    // ICU counts milliseconds: 1.5 seconds becomes 1500.
    formatter->format(UDate(date * 1000.0), out);
    return fromIcu(out);
}

} // namespace

namespace DateTemplates {

QString bestPattern(const QLocale &locale, const QString &skeleton)
{
    const QString key = locale.bcp47Name() + QLatin1Char('|') + skeleton;
    auto &patterns = formatterCache().patterns;
    auto found = patterns.constFind(key);
    if (found != patterns.constEnd())
        return *found;
    // Stands when there is no generator or it fails: the skeleton itself is then cached and used
    // as the pattern.
    QString pattern = skeleton;
    if (icu::DateTimePatternGenerator *gen = generator(locale)) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString best = gen->getBestPattern(toIcu(skeleton), status);
        if (U_SUCCESS(status))
            pattern = fromIcu(best);
    }
    patterns.insert(key, pattern);
    return pattern;
}

QString formatPattern(double date, const QLocale &locale, const QTimeZone &timeZone, const QString &pattern)
{
    const QString key = QStringLiteral("p|") + locale.bcp47Name() + QLatin1Char('|') +
                        QString::fromLatin1(zoneId(timeZone)) + QLatin1Char('|') + pattern;
    auto &formats = formatterCache().formats;
    auto found = formats.constFind(key);
    if (found == formats.constEnd()) {
        UErrorCode status = U_ZERO_ERROR;
        auto *made = new icu::SimpleDateFormat(toIcu(pattern), icuLocale(locale), status);
        if (U_FAILURE(status)) {
            delete made;
            made = nullptr;
        }
        // A null formatter goes in as well, so a pattern ICU rejects is not parsed again.
        found = formats.insert(key, prepared(made, locale, timeZone));
    }
    return format(found->get(), date);
}

QString formatSkeleton(double date, const QLocale &locale, const QTimeZone &timeZone, const QString &skeleton)
{
    return formatPattern(date, locale, timeZone, bestPattern(locale, skeleton));
}

QString shortTime(double date, const QLocale &locale, const QTimeZone &timeZone)
{
    const QString key = QStringLiteral("t|") + locale.bcp47Name() + QLatin1Char('|') +
                        QString::fromLatin1(zoneId(timeZone));
    auto &formats = formatterCache().formats;
    auto found = formats.constFind(key);
    if (found == formats.constEnd()) {
        icu::DateFormat *made = icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale));
        found = formats.insert(key, prepared(made, locale, timeZone));
    }
    return format(found->get(), date);
}

} // namespace DateTemplates
