/*
 * Callbacks run inside the call that takes them, so a test sets status, addError or requestError
 * beforehand and can check the recorded fields as soon as the call returns.
 */
#pragma once

#include "meetings/NotificationCenter.h"

#include <QStringList>

// A notification center that records what it was asked and answers as told.
class FakeNotificationCenter final : public NotificationCenter
{
    Q_OBJECT

public:
    struct Posted
    {
        QString identifier;
        Content content;
    };

    QList<Category> categories;
    int removedAll = 0;
    QList<Posted> posted;
    QStringList removed;
    // An identifier added twice is listed twice; removeDelivered() takes out both.
    QStringList up; // identifiers currently shown
    Authorization status = Authorization::authorized;
    std::optional<QString> addError;
    std::optional<QString> requestError;
    int requests = 0;

    void setCategories(const QList<Category> &list) override { categories = list; }
    void removeAllDelivered() override
    {
        ++removedAll;
        up.clear();
    }
    void removeDelivered(const QString &identifier) override
    {
        removed.append(identifier);
        up.removeAll(identifier);
    }
    void add(const QString &identifier, const Content &content, Done done) override
    {
        // Recorded even when addError is set, so posted holds attempts and up only those that
        // succeeded.
        posted.append({identifier, content});
        if (!addError)
            up.append(identifier);
        done(addError);
    }
    void authorization(std::function<void(Authorization)> answer) override { answer(status); }
    void requestAuthorization(std::function<void(bool, const std::optional<QString> &)> answer) override
    {
        ++requests;
        // The request is already counted, but status stays as it was, so notDetermined can still
        // be granted later.
        if (requestError) {
            answer(false, requestError);
            return;
        }
        // Only an undecided status turns into a grant; a denied one stays and answers false with
        // no error.
        if (status == Authorization::notDetermined)
            status = Authorization::authorized;
        answer(status == Authorization::authorized, std::nullopt);
    }

    void answer(const QString &identifier, const QString &action) { emit responded(identifier, action); }
};
