/*
 * Answers the pane's yes-or-no and wording questions as pure functions of their arguments. Picture
 * and placeholder are not opposites: with the camera unavailable and a picture at hand, both show.
 * The chips depend on the meeting and practice flags alone, plus whether cards are shown.
 */
#include "camera/PreviewPaneRules.h"

#include "camera/Compositor.h"

namespace {
bool denied(int cameraState)
{
    return cameraState == int(Compositor::CameraState::denied);
}
} // namespace

bool PreviewPaneRules::showsPicture(bool hasPicture, int cameraState)
{
    return hasPicture && !denied(cameraState);
}

bool PreviewPaneRules::showsPlaceholder(bool hasPicture, int cameraState)
{
    return !showsPicture(hasPicture, cameraState) || cameraState == int(Compositor::CameraState::unavailable);
}

QString PreviewPaneRules::placeholderSymbol(int cameraState)
{
    return denied(cameraState) ? QStringLiteral("video.slash") : QStringLiteral("video");
}

QString PreviewPaneRules::placeholderText(int cameraState)
{
    switch (Compositor::CameraState(cameraState)) {
    case Compositor::CameraState::starting:
        return QStringLiteral("Your camera appears here");
    case Compositor::CameraState::unavailable:
        return QStringLiteral("No camera found");
    case Compositor::CameraState::live:
    case Compositor::CameraState::denied:
        break;
    }
    // Reached for live and denied, and for a number outside the enum, which matches no case.
    return QStringLiteral("No camera picture");
}

QString PreviewPaneRules::placeholderDetail(int cameraState, const QString &selectedCameraName)
{
    return cameraState == int(Compositor::CameraState::unavailable) ? selectedCameraName : QString();
}

bool PreviewPaneRules::showsPracticeChip(bool meetingOpen, bool practice)
{
    return practice && !meetingOpen;
}

// Shares no case with showsOnlyYouChip: this one needs a meeting or practice, that one needs
// neither, so the two can't compete for their corner.
bool PreviewPaneRules::showsCardsHiddenChip(bool meetingOpen, bool practice, bool showsCards)
{
    return (meetingOpen || practice) && !showsCards;
}

bool PreviewPaneRules::showsOnlyYouChip(bool meetingOpen, bool practice)
{
    return !meetingOpen && !practice;
}

bool PreviewPaneRules::showsEditor(bool showsCards, const QRectF &panel)
{
    // isNull() is true only when width and height are both zero; a panel with just one of them
    // zero still counts as reported.
    return showsCards && !panel.isNull();
}

#include "moc_PreviewPaneRules.cpp"
