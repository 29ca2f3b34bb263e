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

QString PreviewPaneRules::placeholderSymbol(int cameraState)
{
    return denied(cameraState) ? QStringLiteral("video.slash") : QStringLiteral("video");
}

QString PreviewPaneRules::placeholderText(int cameraState)
{
    return cameraState == int(Compositor::CameraState::starting) ? QStringLiteral("Your camera appears here")
                                                                 : QStringLiteral("No camera picture");
}

bool PreviewPaneRules::showsPracticeChip(bool meetingOpen, bool practice)
{
    return practice && !meetingOpen;
}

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
    return showsCards && !panel.isNull();
}
