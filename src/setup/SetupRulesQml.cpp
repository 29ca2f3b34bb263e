#include "setup/SetupRulesQml.h"

#include "setup/SetupRules.h"

namespace {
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
} // namespace

QVariantMap SetupRulesQml::welcome(int accountState, const QString &failureMessage, const QString &code) const
{
    const auto rules = SetupRules::welcome(Account::State(accountState), failureMessage, code);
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
    return QStringLiteral("nothing");
}

QString SetupRulesQml::trimmedCode(const QString &code) const
{
    return SetupRules::trimmedCode(code);
}

QVariantMap SetupRulesQml::extensionRow(int installerState, bool guiding, const QString &failureMessage) const
{
    const auto row = SetupRules::onboardingExtensionRow(ExtensionInstaller::State(installerState), guiding, failureMessage);
    static const char *controls[] = {"progress", "allowed", "button"};
    return {{"detail", row.detail},
            {"control", QString::fromLatin1(controls[int(row.control)])},
            {"buttonLabel", row.buttonLabel},
            {"action", actionName(row.action)}};
}

bool SetupRulesQml::permissionsComplete(bool microphoneAllowed, bool cameraAllowed, int installerState) const
{
    using P = SetupRules::Permission;
    return SetupRules::permissionsComplete(microphoneAllowed ? P::authorized : P::notDetermined,
                                           cameraAllowed ? P::authorized : P::notDetermined,
                                           ExtensionInstaller::State(installerState));
}

QVariantList SetupRulesQml::capsuleWidths(int step) const
{
    QVariantList widths;
    for (int width : SetupRules::capsuleWidths(Onboarding::Step(step)))
        widths.append(width);
    return widths;
}

QVariantList SetupRulesQml::toolRows(const QVariantList &entries) const
{
    using S = SetupRules::ToolEntry::Status;
    static const QHash<QString, S> statuses{
        {"signingIn", S::signingIn}, {"trouble", S::trouble}, {"reconnect", S::reconnect}, {"off", S::off}, {"on", S::on}};
    QList<SetupRules::ToolEntry> plain;
    for (const QVariant &each : entries) {
        const QVariantMap entry = each.toMap();
        plain.append({entry.value("id").toString(), statuses.value(entry.value("status").toString(), S::off),
                      entry.value("setUp", true).toBool()});
    }
    static const char *controls[] = {"connected", "signingIn", "connect"};
    QVariantList rows;
    for (const auto &row : SetupRules::toolRows(plain))
        rows.append(QVariantMap{{"id", row.id},
                                {"title", row.title},
                                {"detail", row.detail},
                                {"control", QString::fromLatin1(controls[int(row.control)])},
                                {"connectPrimary", row.connectPrimary},
                                {"connectEnabled", row.connectEnabled}});
    return rows;
}

QString SetupRulesQml::stepName(int step) const
{
    return Onboarding::rawValue(Onboarding::Step(step));
}
