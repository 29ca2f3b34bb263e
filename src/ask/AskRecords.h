#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

// One argument of a write tool call, shown to the presenter as text.
struct ArgField
{
    enum class Kind { text, number, flag, list, json };

    QString key;
    Kind kind = Kind::text;
    QString value;
    // The text the field was made from: an unchanged field gives back the
    // call's own value, so "Do it" without edits sends exactly what was asked.
    QString original;
    // Shown but never edited: the event a change goes by, as it was found.
    bool readOnly = false;

    // The field for one argument value.
    static ArgField fromJSON(const QString &key, const QJsonValue &value);
    // The JSON value the text stands for; `previous` is kept where the text
    // does not read as the kind (number, json).
    QJsonValue jsonValue(const QJsonValue &previous) const;

    // Whether key a sorts before key b: the known keys first, then by code units.
    static bool order(const QString &a, const QString &b);
    static QString label(const QString &key);
    QString label() const { return label(key); }
    bool multiline() const;
    // Dates in the given locale and zone, every other value as it is.
    QString display(const QLocale &locale = QLocale(), const QTimeZone &zone = QTimeZone::systemTimeZone()) const;
    // An internet date-time, or a local one of 16 or more characters.
    static std::optional<QDateTime> parseDate(const QString &text);

    friend bool operator==(const ArgField &a, const ArgField &b)
    {
        return a.key == b.key && a.kind == b.kind && a.value == b.value;
    }
};

// The fields of a call's arguments, in field order.
QList<ArgField> argFields(const QJsonObject &args);

// One write tool call waiting for the presenter.
struct WriteConfirm
{
    enum class State { failed, waiting, running, done, declined };
    // The state as the views name it: "failed", "waiting", "running", "done", "declined".
    static QString stateName(State state);

    QString id;
    QString summary;
    QList<ArgField> fields;
    bool editing = false;
    State state = State::waiting;
    QString failedText;               // with State::failed
    std::optional<QString> reconnect; // with State::failed: the connector to connect again

    friend bool operator==(const WriteConfirm &a, const WriteConfirm &b)
    {
        if (a.id != b.id || a.summary != b.summary || a.fields != b.fields || a.editing != b.editing || a.state != b.state)
            return false;
        return a.state != State::failed || (a.failedText == b.failedText && a.reconnect == b.reconnect);
    }
};

// One question and its outcome.
struct AskTurn
{
    QUuid id = QUuid::createUuid();
    QString question;
    std::optional<QString> status;
    QList<WriteConfirm> confirms;
    std::optional<QString> answer;
    QList<double> cites;
    std::optional<QString> error;

    bool finished() const { return answer.has_value() || error.has_value(); }
    friend bool operator==(const AskTurn &, const AskTurn &) = default;
};
