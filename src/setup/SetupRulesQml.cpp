/*
 * Translates between QML's plain values and the setup rules' types. Ints from QML are cast to the
 * enums the rules take, the rules decide, and their answers go back as strings, maps or lists. No
 * state is kept between calls, so QML has to call again when an input changes. The casts check no
 * range, so a caller must pass an int that is a real value of the enum meant.
 */
#include "setup/SetupRulesQml.h"

#include "setup/SetupRules.h"

namespace {
// With no default label, a compiler can warn when an action is added without a name here. The none
// action gives a null string, which QML reads as an empty one.
QString actionName(SetupRules::Action action)
{
    switch (action) {
    case SetupRules::Action::openExtensionSettings:
        return QStringLiteral("openExtensionSettings");
    case SetupRules::Action::openSettingsPane:
        return QStringLiteral("openSettingsPane");
    case SetupRules::Action::revealApp:
        return QStringLiteral("revealApp");
    case SetupRules::Action::none:
        break;
    }
    return {};
}

QVariantMap statusRow(const SetupRules::StatusRow &row)
{
    // Indexed by the row's control value, so the order must follow the enum's: value 2 gives
    // "warning" and value 3 "button".
    static const char *controls[] = {"progress", "allowed", "warning", "button"};
    return {{"control", QString::fromLatin1(controls[int(row.control)])},
            {"warning", row.warning},
            {"buttonLabel", row.buttonLabel},
            {"action", actionName(row.action)}};
}
} // namespace

QVariantMap SetupRulesQml::welcome(int accountState, const QString &failureMessage, const QString &code,
                                   bool typedSinceFailure) const
{
    const auto rules = SetupRules::welcome(Account::State(accountState), failureMessage, code, typedSinceFailure);
    return {{"buttonLabel", rules.buttonLabel},   {"buttonEnabled", rules.buttonEnabled},
            {"fieldShown", rules.fieldShown},     {"fieldEnabled", rules.fieldEnabled},
            {"borderDanger", rules.borderDanger}, {"hint", rules.hint},
            {"hintDanger", rules.hintDanger}};
}

QString SetupRulesQml::submit(int accountState, const QString &code) const
{
    switch (SetupRules::submit(Account::State(accountState), code)) {
    case SetupRules::Submit::advance:
        return QStringLiteral("advance");
    case SetupRules::Submit::redeem:
        return QStringLiteral("redeem");
    case SetupRules::Submit::nothing:
        break;
    }
    // Whatever is neither advance nor redeem ends here, so QML gets a word to compare and not an
    // empty string.
    return QStringLiteral("nothing");
}

QString SetupRulesQml::trimmedCode(const QString &code) const
{
    return SetupRules::trimmedCode(code);
}

QVariantMap SetupRulesQml::extensionRow(int installerState, bool guiding, const QString &failureMessage,
                                        bool moduleReload) const
{
    const auto row = SetupRules::onboardingExtensionRow(ExtensionInstaller::State(installerState), guiding,
                                                        failureMessage, moduleReload);
    // Not the table in statusRow: this row's control has no warning, so value 2 means "button"
    // here and "warning" there.
    static const char *controls[] = {"progress", "allowed", "button"};
    return {{"detail", row.detail},
            {"control", QString::fromLatin1(controls[int(row.control)])},
            {"buttonLabel", row.buttonLabel},
            {"action", actionName(row.action)}};
}

bool SetupRulesQml::permissionsComplete(bool microphoneAllowed, bool cameraAllowed, int installerState) const
{
    using P = SetupRules::Permission;
    // QML passes just allowed or not, so a false reaches the rules as notDetermined, the same as a
    // permission not asked for yet.
    return SetupRules::permissionsComplete(microphoneAllowed ? P::authorized : P::notDetermined,
                                           cameraAllowed ? P::authorized : P::notDetermined,
                                           ExtensionInstaller::State(installerState));
}

QVariantList SetupRulesQml::capsuleWidths(int step) const
{
    QVariantList widths;
    // Each int is boxed in a QVariant so that QML gets a list it can index, in the rules' order.
    for (int width : SetupRules::capsuleWidths(Onboarding::Step(step)))
        widths.append(width);
    return widths;
}

QVariantMap SetupRulesQml::permissionRow(bool allowed) const
{
    // Linux asks nothing: a medium is allowed, or not asked yet.
    using P = SetupRules::Permission;
    return statusRow(SetupRules::settingsPermissionRow(allowed ? P::authorized : P::notDetermined));
}

QVariantMap SetupRulesQml::callAudioRow(bool denied) const
{
    return statusRow(SetupRules::callAudioRow(denied));
}

QVariantMap SetupRulesQml::settingsExtensionRow(int installerState) const
{
    return statusRow(SetupRules::settingsExtensionRow(ExtensionInstaller::State(installerState)));
}

QString SetupRulesQml::stepName(int step) const
{
    return Onboarding::rawValue(Onboarding::Step(step));
}

#include "moc_SetupRulesQml.cpp"
