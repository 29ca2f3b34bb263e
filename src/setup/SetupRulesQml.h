#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>

// The pages' rules as the QML reads them: plain maps of the rules' answers.
class SetupRulesQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SetupRules)
    QML_SINGLETON

public:
    using QObject::QObject;

    // Account::State as an int; the map has buttonLabel, buttonEnabled,
    // fieldShown, fieldEnabled, borderDanger, hint and hintDanger.
    Q_INVOKABLE QVariantMap welcome(int accountState, const QString &failureMessage, const QString &code,
                                    bool typedSinceFailure) const;
    // "advance", "redeem" (with the trimmed code in trimmedCode) or "nothing".
    Q_INVOKABLE QString submit(int accountState, const QString &code) const;
    Q_INVOKABLE QString trimmedCode(const QString &code) const;
    // detail, control ("progress", "allowed", "button"), buttonLabel, action.
    Q_INVOKABLE QVariantMap extensionRow(int installerState, bool guiding, const QString &failureMessage,
                                         bool moduleReload = false) const;
    Q_INVOKABLE bool permissionsComplete(bool microphoneAllowed, bool cameraAllowed, int installerState) const;
    Q_INVOKABLE QVariantList capsuleWidths(int step) const;
    // The step's raw value: "move", "welcome", "permissions", "tryIt" or "tools".
    Q_INVOKABLE QString stepName(int step) const;
    // The settings page's status rows: control ("progress", "allowed",
    // "warning", "button"), warning, buttonLabel and action.
    Q_INVOKABLE QVariantMap permissionRow(bool allowed) const;
    Q_INVOKABLE QVariantMap callAudioRow(bool denied) const;
    Q_INVOKABLE QVariantMap settingsExtensionRow(int installerState) const;
};
