#pragma once

#include <QFile>
#include <QString>
#include <QVariant>

#include <memory>

class Clock;
class SerialQueue;

// One JSON Lines file per app run in the sessions folder: what the card page
// reports about itself (its log lines and events), so a run can be looked at
// afterwards. Files are never read back, rotated or removed by the app.
//
// All file work happens on the log's own serial queue; write() never blocks.
class SessionLog
{
public:
    // dir: where the run's file goes (the sessions folder unless a test says otherwise).
    explicit SessionLog(const QString &dir = {}, Clock *clock = nullptr);
    ~SessionLog();

    // Queues one record: an object or an array holding only strings, numbers,
    // Booleans, null, arrays and objects. Anything else is dropped. Values under
    // keys or after names that name secrets, and the credentials a text carries
    // (a header, a URL's password or secret parameters, a command line's user and
    // cookies, a JSON text's secrets), are redacted before they are written;
    // so is every secret the app holds, by its value, wherever a text has it
    // (SessionLogSecrets).
    void write(const QVariant &value);

    // Waits until every record queued so far is on disk.
    void flush();

    QString dir() const { return m_dir; }
    // The file this run writes to; another run's file of the same second is never
    // overwritten, so the name may carry a "-2", "-3", … suffix once written.
    QString logPath() const;

private:
    void append(const QByteArray &line);

    QString m_dir;
    QString m_baseName; // the creation time, "2025-03-01T09-05-07Z"
    std::unique_ptr<QFile> m_file;
    QString m_openedPath;
    std::unique_ptr<SerialQueue> m_queue; // last: drained before the members above go
};
