#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

// Generic passwords: short secrets kept by service and account. Every call is a
// coroutine that answers with the store's own status, which the caller logs; no
// call blocks the thread it runs on. Call on the main thread.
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

    virtual QCoro::Task<ReadResult> read(QString service, QString account) = 0;
    // Replaces the item's data, or adds the item when there is none.
    virtual QCoro::Task<Status> write(QString service, QString account, QByteArray data) = 0;
    virtual QCoro::Task<Status> remove(QString service, QString account) = 0;
};
