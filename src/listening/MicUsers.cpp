/*
 * Turns a snapshot of the audio processes into the list of other apps that are recording. The
 * overloads taking a source read a fresh snapshot on each call and pass it to the list-taking
 * current(), which does the filtering and keeps no state.
 */
#include "listening/MicUsers.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace {

// Compared case-sensitively: both spellings of CoreSpeech are in use.
constexpr std::array systemServicePrefixes{
    "com.apple.CoreSpeech",
    "com.apple.corespeech",
    "com.apple.siri",
    "com.apple.assistant",
    "com.apple.SpeechRecognitionCore",
    "com.apple.speech",
    "com.apple.accessibility",
};

bool isSystemService(const QString &bundleID)
{
    // Only the start has to match, so "com.apple.speech.x" counts as "com.apple.speech"; an empty
    // identifier matches no prefix.
    return std::any_of(systemServicePrefixes.begin(), systemServicePrefixes.end(),
                       [&](const char *prefix) { return bundleID.startsWith(QLatin1String(prefix), Qt::CaseSensitive); });
}

} // namespace

namespace MicUsers {

QList<std::uint32_t> processes(const AudioProcessSource &source)
{
    QList<std::uint32_t> ids;
    const QList<AudioProcess> all = source.processes();
    ids.reserve(all.size());
    for (const AudioProcess &process : all)
        ids.append(process.object);
    return ids;
}

QList<User> current(const QList<AudioProcess> &processes, qint64 ownPid)
{
    QList<User> users;
    for (const AudioProcess &process : processes) {
        // Without the pid test the app's own capture would count as another app.
        if (!process.runningInput || process.pid == ownPid)
            continue;
        if (isSystemService(process.bundleID))
            continue;
        // A process without an identifier has passed the service test above, so it is still
        // listed.
        const QString name = process.bundleID.isEmpty() ? QStringLiteral("pid %1").arg(process.pid) : process.bundleID;
        users.append(User{process.object, name});
    }
    return users;
}

QList<User> current(const AudioProcessSource &source)
{
    return current(source.processes(), QCoreApplication::applicationPid());
}

QStringList names(const AudioProcessSource &source)
{
    QStringList list;
    // Names are not merged: two recording processes with one identifier give it twice.
    for (const User &user : current(source))
        list.append(user.name);
    return list;
}

} // namespace MicUsers
