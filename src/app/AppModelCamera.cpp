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
    // A camera that runs without its loopback device is one call apps can't
    // list, so the notice can't ask the presenter to choose it there.
    const auto cameraModule = [this, preview] {
        if (m_installer->state() != ExtensionInstaller::State::needsApproval)
            preview->setCameraModule(PreviewNotice::Module::noNeed);
        else
            preview->setCameraModule(m_installer->moduleNeedsReload() ? PreviewNotice::Module::reload
                                                                      : PreviewNotice::Module::load);
    };
    connect(m_installer.get(), &ExtensionInstaller::stateChanged, preview, cameraModule);
    cameraModule();
    QPointer<AppModel> self(this);
    preview->onOpenChanged = [self](bool open) {
        if (self)
            self->setPreviewOpen(QStringLiteral("window"), open);
    };
}
