#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <variant>

// The self-rename's plan, shared by the app and the rename helper: whether a
// copy at an older path moves to "/Applications/Quillo.app", the move itself,
// and the idle test that picks the moment. Every known path is taken under the
// applications root (KESTRO_APPLICATIONS_ROOT, "/" by default).
namespace AppRenamePlan {

struct Rename
{
    QString from;
    QString to;
    bool operator==(const Rename &) const = default;
};
struct Stay
{
    QString reason;
    bool operator==(const Stay &) const = default;
};
using Step = std::variant<Rename, Stay>;

enum class Result { Moved, MoveFailed, NothingToDo };
QString rawValue(Result result);
std::optional<Result> resultFrom(const QString &raw);

// "renameResult": the launch argument's name (after its "-") and the key it is read under.
QString resultKey();

// A known path under the root: "/Applications/Quillo.app" under "/tmp/r" is
// "/tmp/r/Applications/Quillo.app".
QString underRoot(const QString &root, const QString &path);

Step plan(const QString &bundlePath, const std::optional<QString> &bundleID,
          const std::function<bool(const QString &)> &fileExists, const QString &root);

// True when none of the six is set; an unknown camera answer counts as not set.
bool isIdle(bool meetingLive, bool previewOpen, bool inCall, std::optional<bool> cameraWatched, bool installerBusy,
            bool updateBusy);

// Moves in one rename that never replaces: a target that appeared after the plan
// stays, and a move across file systems fails rather than copying. None on
// success, else why.
std::optional<QString> move(const QString &from, const QString &to);

// The app bundle that carries the helper at `helperPath`:
// ".../Kestro.app/Contents/Helpers/QuilloRename.app" gives ".../Kestro.app".
QString enclosingApp(const QString &helperPath);

} // namespace AppRenamePlan
