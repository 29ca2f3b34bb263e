#pragma once

#include <QByteArray>
#include <QString>

// Generic passwords: short secrets kept by service and account. Every call is
// synchronous and answers with the store's own status, which the caller logs.
class SecretStore
{
public:
    struct Status
    {
        enum Kind { Ok, NotFound, Failed };
        Kind kind = Ok;
        int code = 0;    // the store's own error code, for the log
        QString message; // the store's own message for it, possibly empty

        bool ok() const { return kind == Ok; }
        bool notFound() const { return kind == NotFound; }
    };

    struct ReadResult
    {
        Status status;
        QByteArray data;
    };

    virtual ~SecretStore() = default;

    virtual ReadResult read(const QString &service, const QString &account) = 0;
    // Replaces the item's data, or adds the item when there is none.
    virtual Status write(const QString &service, const QString &account, const QByteArray &data) = 0;
    virtual Status remove(const QString &service, const QString &account) = 0;
};
