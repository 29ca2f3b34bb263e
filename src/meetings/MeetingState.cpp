#include "meetings/MeetingState.h"

#include "meetings/MeetingStoreLimits.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// The levels of the object or array `value`, at most one past `limit`.
int levelsOf(const QJsonValue &value, int limit)
{
    if (limit < 1)
        return 1;
    int deepest = 0;
    auto below = [&](const QJsonValue &inner) {
        if (inner.isObject() || inner.isArray())
            deepest = std::max(deepest, levelsOf(inner, limit - 1));
        return deepest < limit; // past it, the rest changes nothing
    };
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!below(it.value()))
                break;
        }
    } else {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &inner : array) {
            if (!below(inner))
                break;
        }
    }
    return 1 + deepest;
}

} // namespace

MeetingState::MeetingState(const QJsonObject &object)
{
    auto data = std::make_shared<Data>();
    data->object = object;
    m_data = std::move(data);
}

MeetingState::MeetingState(const std::optional<QJsonObject> &object)
{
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

MeetingState MeetingState::fromSlice(std::shared_ptr<const QByteArray> source, const char *begin, qsizetype size)
{
    MeetingState state;
    auto data = std::make_shared<Data>();
    data->text = QByteArray::fromRawData(begin, size);
    data->source = std::move(source);
    state.m_data = std::move(data);
    return state;
}

bool MeetingState::fitsStore(const QJsonObject &object)
{
    // Counting stops one past the limit, so a state nested without end costs no more.
    return levelsOf(object, MeetingStoreLimits::stateDepth) <= MeetingStoreLimits::stateDepth;
}

const QJsonObject &MeetingState::operator*() const
{
    const Data &data = *m_data;
    if (!data.text.isEmpty())
        std::call_once(data.parse, [&data] { data.object = QJsonDocument::fromJson(data.text).object(); });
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
