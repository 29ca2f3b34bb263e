#include "app/AppModel.h"

// The preview window: what it shows, and its open state as one of the previews.

void AppModel::wirePreviewWindow()
{
    PreviewWindow *preview = m_previewWindow.get();
    preview->setSources(m_compositor.get(), m_overlay.get());
    const auto meetingOpen = [this, preview] { preview->setMeetingOpen(m_meetings->liveID().has_value()); };
    connect(m_meetings.get(), &MeetingController::liveIDChanged, preview, meetingOpen);
    meetingOpen();
    // An open preview is a practice preview.
    const auto practice = [this, preview] { preview->setPractice(previewing()); };
    connect(this, &AppModel::previewingChanged, preview, practice);
    practice();
    QPointer<AppModel> self(this);
    preview->onOpenChanged = [self](bool open) {
        if (self)
            self->setPreviewOpen(QStringLiteral("window"), open);
    };
}
