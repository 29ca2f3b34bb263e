#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One thing the assistant did in a meeting, from the app's side (the ask agent's
// actions) or read from the card page's saved state. Times are milliseconds since
// 1970, the card page's time base.
struct DidItem
{
    enum class Status { done, failed };

    double ts = 0;
    QString text;
    Status status = Status::done;
    std::optional<QString> reason;    // why a failed item failed
    std::optional<QString> reconnect; // the connector to connect again first
    std::optional<QString> step;      // the summary's next step it was asked for

    static QString statusText(Status status);
    // Exact and case-sensitive: "Done" is no status.
    static std::optional<Status> statusFromText(const QString &text);

    // The JSON form shared by the store and the keyed coding.
    QJsonObject toJson() const;
    // Absent unless "ts" is a number, "text" a string and "status" a status text;
    // optional keys that hold anything but a string read as absent.
    static std::optional<DidItem> fromJson(const QJsonObject &object);

    // ts compares as a number, so an item whose ts is NaN equals nothing, itself included.
    friend bool operator==(const DidItem &, const DidItem &) = default;
};
