#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <mutex>

// Collects the log lines written while it lives, so a test can check the exact
// text of a line (and that no secret ever reaches one).
class LogCapture
{
public:
    struct Line
    {
        QString category;
        QtMsgType type;
        QString message;
    };

    LogCapture();
    ~LogCapture();

    QList<Line> lines() const;
    // Messages of one category, "ai.brightloom.kestro." + the short name.
    QStringList messages(const QString &category) const;
    bool contains(const QString &text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable std::mutex m_mutex;
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
};
