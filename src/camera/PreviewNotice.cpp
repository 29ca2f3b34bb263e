#include "camera/PreviewNotice.h"

#include "overlay/OverlayStage.h"

std::optional<PreviewNotice::Notice> PreviewNotice::pick(bool pageFailed, bool developmentPage, bool meetingOpen,
                                                         std::optional<bool> inUse)
{
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    if (pageFailed) {
        return Notice{warning, QStringLiteral("Cards didn't load"),
                      developmentPage ? QStringLiteral("Quillo keeps trying.")
                                      : QStringLiteral("Check for Card Updates in the Camera menu.")};
    }
    if (meetingOpen && inUse == false) {
        return Notice{warning, QStringLiteral("Your call can't see Quillo"),
                      QStringLiteral("In Zoom or Meet, choose Quillo as your camera. Until then, nobody in the "
                                     "call sees your cards. Zoom remembers the choice.")};
    }
    return std::nullopt;
}

QVariantMap PreviewNotice::forState(int statusKind, bool developmentPage, bool meetingOpen, const QVariant &inUse)
{
    const bool failed = statusKind == int(OverlayStage::StatusKind::Failed);
    const std::optional<bool> watched = inUse.metaType() == QMetaType::fromType<bool>()
                                            ? std::optional<bool>(inUse.toBool())
                                            : std::nullopt;
    const auto notice = pick(failed, developmentPage, meetingOpen, watched);
    if (!notice)
        return {};
    return {{QStringLiteral("symbol"), notice->symbol},
            {QStringLiteral("title"), notice->title},
            {QStringLiteral("detail"), notice->detail}};
}

#include "moc_PreviewNotice.cpp"
