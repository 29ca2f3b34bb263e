#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <variant>

// One tool call that the backend asks for.
struct AskCall
{
    QString id;   // echoed in the call's result
    QString name; // the agent-facing tool name, such as "slack__post_message"
    QJsonObject args;
    QString summary; // one line for the presenter saying what the call will do

    bool operator==(const AskCall &) const = default;
};

// One decoded ask step: an answer, or tool calls to run first.
struct AskAnswer
{
    QString text;
    QList<double> cites; // transcript times
    QList<QJsonObject> messages;

    bool operator==(const AskAnswer &) const = default;
};

struct AskToolCalls
{
    QList<AskCall> calls; // at least one
    QList<QJsonObject> messages;

    bool operator==(const AskToolCalls &) const = default;
};

using AskStep = std::variant<AskAnswer, AskToolCalls>;
