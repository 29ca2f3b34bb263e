#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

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
// The notes link a meeting shows is asked of every meeting when the list loads,
// so it is kept beside the state rather than read from it: the store's reader
// finds it while it checks the text, and a state made from an object takes it
// from the object.
//
// It reads like std::optional<QJsonObject>: test it, dereference it, assign an
// object or std::nullopt to it.
class MeetingState
{
public:
    // What the caller read in the text beside checking it.
    struct Facts
    {
        std::optional<QString> slug; // notes.link.slug, when it is a string
    };

    MeetingState() = default;
    MeetingState(std::nullopt_t) {}
    MeetingState(const QJsonObject &object);
    MeetingState(const std::optional<QJsonObject> &object);
    // From compact JSON text holding one object, checked by the caller. Without
    // its facts, the first ask for them parses the text.
    static MeetingState fromText(QByteArray text);
    static MeetingState fromText(QByteArray text, Facts facts);
    // The same, for text that lies inside `source` (the store's whole text, which
    // the state keeps alive instead of copying its part).
    static MeetingState fromSlice(std::shared_ptr<const QByteArray> source, const char *begin, qsizetype size, Facts facts);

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

    // notes.link.slug, when it is a string (later duplicates of a key win, as
    // with Qt's reader); none without a state. Parses nothing when the state
    // was made with its facts, or from an object.
    std::optional<QString> notesSlug() const;
    // The same, read from an object.
    static std::optional<QString> notesSlugOf(const QJsonObject &object);

    // How many states have been parsed from their text in this process, on any
    // thread: what a load touched that it needn't have.
    static quint64 parseCount();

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
        bool factsKnown = false; // else they are read from the parsed object
        Facts facts;
        mutable std::once_flag parse;
        mutable QJsonObject object;
    };

    std::shared_ptr<const Data> m_data;
};
