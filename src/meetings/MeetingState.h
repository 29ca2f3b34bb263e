#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <memory>
#include <mutex>
#include <optional>

// A meeting's saved card-page state: an optional JSON object that may still be
// the text the store read it from. A large store holds megabytes of states that
// most runs never look at, so the store hands them over as text and each is parsed
// on first use, once, whichever copy of the meeting asks first (copies share it,
// across threads). A state read from the store and never replaced keeps its text,
// so the store can write it back without encoding it again.
//
// It reads like std::optional<QJsonObject>: test it, dereference it, assign an
// object or std::nullopt to it.
class MeetingState
{
public:
    MeetingState() = default;
    MeetingState(std::nullopt_t) {}
    MeetingState(const QJsonObject &object);
    MeetingState(const std::optional<QJsonObject> &object);
    // From compact JSON text holding one object, checked by the caller.
    static MeetingState fromText(QByteArray text);
    // The same, for text that lies inside `source` (the store's whole text, which
    // the state keeps alive instead of copying its part).
    static MeetingState fromSlice(std::shared_ptr<const QByteArray> source, const char *begin, qsizetype size);

    bool has_value() const { return bool(m_data); }
    explicit operator bool() const { return has_value(); }
    // Parses the text on first use. Only on a state that has a value.
    const QJsonObject &operator*() const;
    const QJsonObject *operator->() const { return &**this; }
    QJsonObject value_or(const QJsonObject &fallback) const { return m_data ? **this : fallback; }
    void reset() { m_data.reset(); }
    operator std::optional<QJsonObject>() const;

    // The compact JSON text it was read from, while it is unchanged; else empty.
    // It may share the state's memory: use it while the state lives.
    QByteArray text() const { return m_data ? m_data->text : QByteArray(); }
    // Whether both are the very same value, without parsing either.
    bool isSameAs(const MeetingState &other) const { return m_data == other.m_data; }

    // Whether the store can keep the object as a meeting's state and read it back:
    // it nests no deeper than MeetingStoreLimits::stateDepth.
    static bool fitsStore(const QJsonObject &object);

    friend bool operator==(const MeetingState &a, const MeetingState &b);
    friend bool operator==(const MeetingState &a, const std::optional<QJsonObject> &b);

private:
    struct Data
    {
        std::shared_ptr<const QByteArray> source; // what `text` lies in, when it isn't its own
        QByteArray text;
        mutable std::once_flag parse;
        mutable QJsonObject object;
    };

    std::shared_ptr<const Data> m_data;
};
