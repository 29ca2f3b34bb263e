#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The written summary of a meeting: a lead, decisions, next steps and topics.
struct MeetingSummary
{
    struct Decision
    {
        QString text;
        std::optional<QString> by; // who decided

        friend bool operator==(const Decision &, const Decision &) = default;
    };

    struct NextStep
    {
        QString text;
        std::optional<QString> owner;
        std::optional<QString> due;
        bool doable = false; // the assistant can carry it out

        // The request handed to the assistant to carry out this step.
        QString question() const;

        friend bool operator==(const NextStep &, const NextStep &) = default;
    };

    struct Topic
    {
        QString title;
        QString line;

        friend bool operator==(const Topic &, const Topic &) = default;
    };

    QString lead;
    QList<Decision> decisions;
    QList<NextStep> nextSteps;
    QList<Topic> topics;

    // Absent when the object is missing or empty or its "lead" is no string.
    static std::optional<MeetingSummary> fromDict(const std::optional<QJsonObject> &dict);

    // The summary as plain text, for copying and sharing.
    QString plainText() const;

    friend bool operator==(const MeetingSummary &, const MeetingSummary &) = default;
};
