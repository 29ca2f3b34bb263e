#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QtGlobal>

// What the store's reader takes of a text it parses at once: at most `readSize`
// bytes, nested at most `readDepth` levels, its outermost value being level 1.
// The reader checks that these are its parser's own limits; the writer checks
// what it writes against them, and a meeting's state is checked as it comes in,
// so that nothing is saved that would not load.
namespace MeetingStoreLimits {

inline constexpr int readDepth = 1024;
inline constexpr qint64 readSize = 0xFFFFFFFF;

// A state lies in the store inside the root object, the "meetings" array and its
// meeting's object; a journal's record lays its meeting in the same frame.
inline constexpr int levelsAroundState = 3;
// The deepest state the store keeps, the state's own object being level 1.
inline constexpr int stateDepth = readDepth - levelsAroundState;

// Hands `visit` the value and everything in it, depth first, each with its level
// (`value` being level 1, what lies in it level 2, and so on). The walk ends as
// soon as `visit` answers false, so one that refuses a level past a limit is never
// led deeper than that, however deep the value goes; false then.
template <typename Visit>
bool walkLevels(const QJsonValue &value, Visit &visit, int level = 1)
{
    if (!visit(value, level))
        return false;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!walkLevels(it.value(), visit, level + 1))
                return false;
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &inner : array) {
            if (!walkLevels(inner, visit, level + 1))
                return false;
        }
    }
    return true;
}

} // namespace MeetingStoreLimits
