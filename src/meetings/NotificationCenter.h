#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The desktop's notification service as the meeting notifications use it: named
// categories of actions, posting and withdrawing notifications by identifier,
// and the presenter's answers. The freedesktop service over D-Bus is the real
// one; tests use a fake.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    // Answer identifiers beside the categories' own actions.
    static constexpr const char *defaultAction = "kestro.default"; // the notification itself was clicked
    static constexpr const char *dismissAction = "kestro.dismiss"; // the presenter closed it

    enum class Authorization { notDetermined, denied, authorized };

    struct Action
    {
        QString identifier;
        QString title;
        bool foreground = false; // choosing it brings the app to the front

        friend bool operator==(const Action &, const Action &) = default;
    };

    struct Category
    {
        QString identifier;
        QList<Action> actions;
        bool customDismiss = false; // report the presenter closing it as dismissAction

        friend bool operator==(const Category &, const Category &) = default;
    };

    struct Content
    {
        QString title;
        QString body;
        QString category;
        bool sound = true;

        friend bool operator==(const Content &, const Content &) = default;
    };

    using Done = std::function<void(const std::optional<QString> &error)>;

    using QObject::QObject;

    // Replaces the categories that later notifications name.
    virtual void setCategories(const QList<Category> &categories) = 0;
    // Withdraws every notification of the app that is still up.
    virtual void removeAllDelivered() = 0;
    virtual void removeDelivered(const QString &identifier) = 0;
    // Posts at once; done gets an error text when the service refused or failed.
    virtual void add(const QString &identifier, const Content &content, Done done) = 0;
    // Whether the app may post; answered on the main thread.
    virtual void authorization(std::function<void(Authorization)> answer) = 0;
    // Asks for leave to post with sound; answered with granted, or an error text.
    virtual void requestAuthorization(std::function<void(bool granted, const std::optional<QString> &error)> answer) = 0;

signals:
    // The presenter answered the notification with this identifier: one of its
    // category's action identifiers, defaultAction or dismissAction.
    void responded(const QString &identifier, const QString &action);
};
