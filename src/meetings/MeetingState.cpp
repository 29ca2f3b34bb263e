/*
 * Holds an optional JSON object in a shared block, filled with either the object itself or its
 * text. Copies share the block, so a parse started through one serves the others. Dereferencing
 * parses the text; the slug lookup and the comparisons try cheaper answers first and fall back on
 * that. A state without a block has no value and must not be dereferenced.
 */
#include "meetings/MeetingState.h"

#include "meetings/MeetingStoreLimits.h"

#include <QJsonDocument>

#include <atomic>

namespace {

std::atomic<quint64> g_parses{0};

} // namespace

MeetingState::MeetingState(const QJsonObject &object)
{
    auto data = std::make_shared<Data>();
    data->object = object;
    data->factsKnown = true;
    data->facts.slug = notesSlugOf(object);
    m_data = std::move(data);
}

MeetingState::MeetingState(const std::optional<QJsonObject> &object)
{
    // Without an object the block stays null, which differs from holding an empty object.
    if (object)
        *this = MeetingState(*object);
}

MeetingState MeetingState::fromText(QByteArray text)
{
    MeetingState state;
    auto data = std::make_shared<Data>();
    data->text = std::move(text);
    state.m_data = std::move(data);
    return state;
}

MeetingState MeetingState::fromText(QByteArray text, Facts facts)
{
    MeetingState state;
    auto data = std::make_shared<Data>();
    data->text = std::move(text);
    data->factsKnown = true;
    data->facts = std::move(facts);
    state.m_data = std::move(data);
    return state;
}

MeetingState MeetingState::fromSlice(std::shared_ptr<const QByteArray> source, const char *begin, qsizetype size, Facts facts)
{
    MeetingState state;
    auto data = std::make_shared<Data>();
    // The bytes are not copied, so `begin` must point into `source`, which the block holds to keep
    // them valid.
    data->text = QByteArray::fromRawData(begin, size);
    data->source = std::move(source);
    data->factsKnown = true;
    data->facts = std::move(facts);
    state.m_data = std::move(data);
    return state;
}

std::optional<QString> MeetingState::notesSlug() const
{
    if (!m_data)
        return std::nullopt;
    if (m_data->factsKnown)
        return m_data->facts.slug;
    return notesSlugOf(**this);
}

std::optional<QString> MeetingState::notesSlugOf(const QJsonObject &object)
{
    const QJsonValue notes = object.value(QLatin1StringView("notes"));
    // A wrong type at any step gives none: {"link":{"slug":7}} does, while a slug of "" comes back
    // as an empty string.
    if (!notes.isObject())
        return std::nullopt;
    const QJsonValue link = notes.toObject().value(QLatin1StringView("link"));
    if (!link.isObject())
        return std::nullopt;
    const QJsonValue slug = link.toObject().value(QLatin1StringView("slug"));
    if (!slug.isString())
        return std::nullopt;
    return slug.toString();
}

quint64 MeetingState::parseCount()
{
    return g_parses.load(std::memory_order_relaxed);
}

bool MeetingState::fitsStore(const QJsonObject &object)
{
    // The walk stops one past the limit, so a state nested without end costs no more.
    auto withinLimit = [](const QJsonValue &value, int level) {
        // Only objects and arrays count against the limit; a plain value passes at any level.
        return level <= MeetingStoreLimits::stateDepth || !(value.isObject() || value.isArray());
    };
    return MeetingStoreLimits::walkLevels(object, withinLimit);
}

const QJsonObject &MeetingState::operator*() const
{
    const Data &data = *m_data;
    // Empty text means the block was made from an object, so there is nothing to parse. Threads
    // that arrive during the parse wait in call_once until the object is ready.
    if (!data.text.isEmpty())
        std::call_once(data.parse, [&data] {
            g_parses.fetch_add(1, std::memory_order_relaxed);
            data.object = QJsonDocument::fromJson(data.text).object();
        });
    return data.object;
}

MeetingState::operator std::optional<QJsonObject>() const
{
    if (!m_data)
        return std::nullopt;
    return **this;
}

bool operator==(const MeetingState &a, const MeetingState &b)
{
    if (a.m_data == b.m_data)
        return true;
    if (!a.m_data || !b.m_data)
        return false;
    // Equal texts settle it unparsed; differing ones may still hold equal objects, for instance
    // with keys in another order.
    if (!a.m_data->text.isEmpty() && a.m_data->text == b.m_data->text)
        return true;
    return *a == *b;
}

bool operator==(const MeetingState &a, const std::optional<QJsonObject> &b)
{
    if (!a.m_data || !b)
        return !a.m_data && !b;
    return *a == *b;
}
