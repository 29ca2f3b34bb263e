#pragma once

#include "camera/Compositor.h"
#include "listening/MicDevices.h"
#include "setup/SetupServices.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <optional>

// The settings page's own state and the rules that need more than one service:
// the microphone list and choice, the camera choice, and deleting the meeting
// history behind its confirmation. Everything else the page shows is read from
// the services that own it. Made in QML, it takes what the root object handed
// over. Main thread only; the microphone list is read on a worker.
class SettingsPageModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The root object (AppModel): the page reads the other settings' owners through it.
    Q_PROPERTY(QObject *model READ model CONSTANT)
    Q_PROPERTY(Compositor *compositor READ compositor CONSTANT)
    Q_PROPERTY(QString microphoneTitle READ microphoneTitle NOTIFY microphonesChanged)
    // The devices' names in list order; the menu puts "System default" and a
    // divider (when there are any) before them.
    Q_PROPERTY(QStringList microphoneNames READ microphoneNames NOTIFY microphonesChanged)
    Q_PROPERTY(bool microphoneDivider READ microphoneDivider NOTIFY microphonesChanged)
    Q_PROPERTY(bool cameraMenu READ cameraMenu NOTIFY cameraChanged)
    Q_PROPERTY(QString cameraTitle READ cameraTitle NOTIFY cameraChanged)
    Q_PROPERTY(QStringList cameraNames READ cameraNames NOTIFY cameraChanged)
    Q_PROPERTY(bool deleteAllEnabled READ deleteAllEnabled NOTIFY meetingsChanged)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmingDeleteChanged)
    Q_PROPERTY(QString deleteAllTitle READ deleteAllTitle CONSTANT)
    Q_PROPERTY(QString deleteAllMessage READ deleteAllMessage NOTIFY meetingsChanged)

public:
    explicit SettingsPageModel(QObject *parent = nullptr);
    SettingsPageModel(SetupServices services, QObject *parent = nullptr);

    QObject *model() const { return m_services.model; }
    Compositor *compositor() const { return m_services.compositor; }

    // Reads the list on a worker; a page gone by then drops it.
    Q_INVOKABLE void loadMicrophones();
    QList<MicDevices::Device> microphones() const { return m_mics; }
    std::optional<QString> chosenMicrophone() const { return m_chosenMic; }
    QString microphoneTitle() const;
    QStringList microphoneNames() const;
    bool microphoneDivider() const;
    // 0 is "System default", then the devices in list order.
    Q_INVOKABLE void chooseMicrophone(int entry);

    bool cameraMenu() const;
    QString cameraTitle() const;
    QStringList cameraNames() const;
    Q_INVOKABLE void chooseCamera(int index);

    bool deleteAllEnabled() const;
    bool confirmingDelete() const { return m_confirmingDelete; }
    QString deleteAllTitle() const;
    QString deleteAllMessage() const;
    // "Delete all…" only asks; "Delete All" deletes every meeting but the live
    // one and then announces deleteAll; "Cancel" does nothing. Either answer
    // closes the confirmation.
    Q_INVOKABLE void askDeleteAll();
    Q_INVOKABLE void confirmDeleteAll();
    Q_INVOKABLE void cancelDeleteAll();

    // The privacy rows' "Open System Settings": this platform has no such pane.
    Q_INVOKABLE void openPrivacySettings(const QString &anchor) const;

signals:
    void microphonesChanged();
    void cameraChanged();
    void meetingsChanged();
    void confirmingDeleteChanged();
    // The meetings were deleted; the root view then shows its default page.
    void deleteAll();

private:
    void setConfirming(bool confirming);
    bool cameraAllowed() const;

    SetupServices m_services;
    QList<MicDevices::Device> m_mics;
    std::optional<QString> m_chosenMic;
    bool m_confirmingDelete = false;
};
