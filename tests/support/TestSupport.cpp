/*
 * Records Qt log messages for tests to search, and copies a program into an app bundle layout.
 * Constructing a capture makes it current and installs the shared handler, which stores each
 * message and passes it to the handler that was there before; destruction puts both back. The
 * queries work on a snapshot of the stored lines.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

namespace {
LogCapture *g_current = nullptr;
std::mutex g_currentMutex;
} // namespace

LogCapture::LogCapture()
{
    std::lock_guard lock(g_currentMutex);
    m_outer = g_current;
    g_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    std::lock_guard lock(g_currentMutex);
    qInstallMessageHandler(m_previous);
    g_current = m_outer;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::lock_guard lock(g_currentMutex);
    // A thread can enter the handler just as the last capture ends; its message is then dropped.
    if (!g_current)
        return;
    {
        // Readers take only this lock, so appending needs it as well as the global one.
        std::lock_guard own(g_current->m_mutex);
        g_current->m_lines.append({QString::fromUtf8(context.category ? context.category : ""), type, message});
    }
    if (g_current->m_previous)
        g_current->m_previous(type, context, message);
}

QList<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QStringList LogCapture::messages(const QString &category) const
{
    // The match is exact: "sync" doesn't select a category ending in "sync.net".
    const QString full = QStringLiteral("ai.brightloom.kestro.") + category;
    QStringList out;
    for (const Line &line : lines()) {
        if (line.category == full)
            out.append(line.message);
    }
    return out;
}

bool LogCapture::contains(const QString &text) const
{
    for (const Line &line : lines()) {
        if (line.message.contains(text))
            return true;
    }
    return false;
}

std::optional<QString> LogCapture::qmlComplaint() const
{
    for (const Line &line : lines()) {
        // QML is recognised by category prefix or by a ".qml" in the text, as a file location
        // gives.
        const bool fromQml = line.message.contains(QLatin1String(".qml")) ||
                             line.category.startsWith(QLatin1String("qml")) ||
                             line.category.startsWith(QLatin1String("js"));
        if (fromQml && line.type != QtDebugMsg && line.type != QtInfoMsg)
            return line.message;
    }
    return std::nullopt;
}

QString TestSupport::installAsQuillo(const QString &root, const QString &program)
{
    const QString macos = root + QStringLiteral("/Applications/Quillo.app/Contents/MacOS");
    const QString installed = macos + QStringLiteral("/Quillo");
    // QFile::copy won't overwrite, so a second install under the same root returns an empty
    // string.
    if (!QDir().mkpath(macos) || !QFile::copy(program, installed))
        return QString();
    QFile(installed).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return installed;
}
