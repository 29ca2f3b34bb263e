/*
 * Chooses at most one warning and its wording from the state of the card page, the meeting and the
 * camera. forState turns the loose values QML passes into typed ones, hands them to pick, which
 * makes the whole decision, and packs the answer into a map. Neither keeps any state, so the same
 * input gives the same notice.
 */
#include "camera/PreviewNotice.h"

#include "overlay/OverlayStage.h"

std::optional<PreviewNotice::Notice> PreviewNotice::pick(bool pageFailed, bool developmentPage, bool meetingOpen,
                                                         std::optional<bool> inUse, Module module)
{
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    if (pageFailed) {
        return Notice{warning, QStringLiteral("Cards didn't load"),
                      developmentPage ? QStringLiteral("Quillo keeps trying.")
                                      : QStringLiteral("Check for Card Updates in the Camera menu.")};
    }
    // An empty optional also compares unequal to false, so an unknown watch state ends here just
    // as a watched camera does; only a definite false goes on.
    if (!meetingOpen || inUse != false)
        return std::nullopt;
    // Told as the camera's row in onboarding tells it. Settings' "Turn On
    // Camera" guide gives the command that loads the module, but none that
    // reloads it: that one is given here.
    switch (module) {
    case Module::load:
        return Notice{warning, QStringLiteral("Call apps can't see Quillo"),
                      QStringLiteral("They will once an administrator loads the camera module: Settings shows how, "
                                     "under Quillo camera. Until then, nobody in the call sees your cards.")};
    case Module::reload:
        return Notice{warning, QStringLiteral("Call apps can't see Quillo"),
                      QStringLiteral("They will once an administrator reloads the camera module with: sudo modprobe "
                                     "-r v4l2loopback && sudo modprobe v4l2loopback card_label=Quillo "
                                     "exclusive_caps=1")};
    // Nothing to load or reload, so the camera can be listed and the general advice below the
    // switch applies.
    case Module::noNeed:
        break;
    }
    return Notice{warning, QStringLiteral("Your call can't see Quillo"),
                  QStringLiteral("In Zoom or Meet, choose Quillo as your camera. Until then, nobody in the "
                                 "call sees your cards. Zoom remembers the choice.")};
}

QVariantMap PreviewNotice::forState(int statusKind, bool developmentPage, bool meetingOpen, const QVariant &inUse, int module)
{
    const bool failed = statusKind == int(OverlayStage::StatusKind::Failed);
    // The type is checked first because toBool() turns an undefined value into false, which pick
    // would read as "known not to be watched" and warn about.
    const std::optional<bool> watched = inUse.metaType() == QMetaType::fromType<bool>()
                                            ? std::optional<bool>(inUse.toBool())
                                            : std::nullopt;
    // Only load and reload are taken over; any other number becomes noNeed, so the switch in pick
    // meets no value outside the enum.
    const Module needs = module == int(Module::load) || module == int(Module::reload) ? Module(module) : Module::noNeed;
    const auto notice = pick(failed, developmentPage, meetingOpen, watched, needs);
    if (!notice)
        return {};
    return {{QStringLiteral("symbol"), notice->symbol},
            {QStringLiteral("title"), notice->title},
            {QStringLiteral("detail"), notice->detail}};
}

#include "moc_PreviewNotice.cpp"
