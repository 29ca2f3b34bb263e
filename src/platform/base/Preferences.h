#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSettings;

// The app's preferences: one flat set of keys, stored with
// QSettings under organisation "brightloom", application "kestro". Tests use an
// in-memory set, so they never read or write the user's own settings.
//
// There is no configuration file of the app's own; these keys are all of it.
class Preferences : public QObject
{
    Q_OBJECT

public:
    // The keys, exactly as stored.
    struct Key
    {
        static constexpr const char *apiBase = "apiBase";
        static constexpr const char *systemAudioOn = "systemAudioOn";
        static constexpr const char *micDeviceUID = "micDeviceUID";
        static constexpr const char *selectedCameraID = "selectedCameraID";
        static constexpr const char *keepsMeLeft = "keepsMeLeft";
        static constexpr const char *slackClientID = "slackClientID";
        static constexpr const char *onboardingStep = "onboardingStep";
        static constexpr const char *onboardingDone = "onboardingDone";
        static constexpr const char *bundleURL = "bundleURL";
        static constexpr const char *updateFeedURL = "updateFeedURL";
        static constexpr const char *kestroDidFolded = "kestroDidFolded";
        static constexpr const char *installID = "installID";
        static constexpr const char *renameFailedBuild = "renameFailedBuild";
        static constexpr const char *renameRelaunchWithWindow = "renameRelaunchWithWindow";
        static constexpr const char *renameResult = "renameResult";
    };

    // The user's preferences on this machine.
    static std::unique_ptr<Preferences> system();
    // A fresh, empty set that lives only in memory.
    static std::unique_ptr<Preferences> inMemory(const QVariantMap &initial = {});

    ~Preferences() override;

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Typed reads. Each answers nothing when the key is absent or holds another
    // kind of value. The settings file keeps Booleans and numbers as text, so
    // "true"/"false" read back as Booleans and numeric text as numbers.
    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;

    // Writes pending changes to disk (the system store only).
    void sync();

signals:
    void changed(const QString &key);

private:
    explicit Preferences(std::unique_ptr<QSettings> settings, QVariantMap memory);

    std::unique_ptr<QSettings> m_settings; // null for the in-memory set
    QVariantMap m_memory;
};
