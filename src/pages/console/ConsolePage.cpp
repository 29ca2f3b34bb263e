/*
 * Turns a page into the text QML uses and back, and hashes it to match operator==.
 */
#include "pages/console/ConsolePage.h"

namespace {
const QString connectorsText = QStringLiteral("connectors");
const QString settingsText = QStringLiteral("settings");
} // namespace

QString ConsolePage::text() const
{
    switch (kind) {
    case Kind::connectors:
        return connectorsText;
    case Kind::settings:
        return settingsText;
    case Kind::meeting:
        break;
    }
    return meetingID.toString(QUuid::WithoutBraces).toUpper();
}

QString ConsolePage::text(const std::optional<ConsolePage> &page)
{
    return page ? page->text() : QString();
}

std::optional<ConsolePage> ConsolePage::fromText(const QString &text)
{
    if (text == connectorsText)
        return connectors();
    if (text == settingsText)
        return settings();
    // QUuid reads malformed text as the null id, so empty and unknown text both end as no page.
    const QUuid id(text);
    if (id.isNull())
        return std::nullopt;
    return meeting(id);
}

size_t qHash(const ConsolePage &page, size_t seed) noexcept
{
    seed = qHash(int(page.kind), seed);
    // Equality ignores the id for other kinds, so hashing it there could split equal pages.
    if (page.kind == ConsolePage::Kind::meeting)
        seed = qHash(page.meetingID, seed);
    return seed;
}
