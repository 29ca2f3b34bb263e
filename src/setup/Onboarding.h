#pragma once

#include "setup/ExtensionInstaller.h"

#include <QObject>
#include <QQmlEngine>

#include <optional>

class Preferences;

// The four facts about the rest of the app that the onboarding reads; the root
// object answers them, tests answer them from plain fields.
class OnboardingFacts
{
public:
    virtual ~OnboardingFacts() = default;
    virtual ExtensionInstaller::State installerState() const = 0;
    virtual bool signedIn() const = 0;
    // The account is still reading its stored token (at launch): signedIn() is
    // not yet its answer.
    virtual bool accountSettling() const = 0;
    virtual bool cameraAllowed() const = 0;
    virtual bool microphoneAllowed() const = 0;
};

// First-run setup: the page on screen, whether the sequence is finished, and
// what the pages' forward and backward actions do. Both are kept in the
// preferences "onboardingStep" and "onboardingDone". The sequence can be
// reopened later at the first step whose requirement no longer holds.
// Main thread only.
class Onboarding : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root object makes the one onboarding model")
    Q_PROPERTY(bool done READ done NOTIFY doneChanged)
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)

public:
    // The raw value of each step is its name.
    enum class Step { move, welcome, permissions, tryIt, tools };
    Q_ENUM(Step)

    // The steps the progress indicator shows; move is not among them.
    static QList<Step> progress();
    static QString rawValue(Step step);
    // Exactly one of the five raw values, case included; anything else is none.
    static std::optional<Step> parse(const QString &text);

    // Reads the stored step and flag, and takes the first-start shortcut when
    // nothing valid was stored and the account and both permissions are ready.
    // While the account still reads its stored token the shortcut waits for
    // accountSettled().
    Onboarding(Preferences &prefs, const OnboardingFacts &facts, QObject *parent = nullptr);

    bool done() const { return m_done; }
    Step step() const { return m_step; }
    bool resuming() const { return m_resuming; }
    // The first-start shortcut still waits for the account's stored token.
    bool shortcutPending() const { return m_shortcutPending; }

    // The first step whose requirement doesn't hold; none when setup is finished.
    static std::optional<Step> firstUnfinishedStep(const OnboardingFacts &facts);

    Q_INVOKABLE void go(Onboarding::Step step);
    Q_INVOKABLE void next();
    Q_INVOKABLE void back();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void resume();
    // The onboarding view calls this when it comes on screen and whenever the
    // installer's state changes: an app outside the applications folder is sent
    // to the move page, and once the state is known and the app lies there, the
    // move page gives way to the first unfinished step (welcome when none), so
    // a moved app doesn't stay on a page with no way forward.
    Q_INVOKABLE void followInstaller();
    // The account's launch read of its stored token has answered: a first-start
    // shortcut that waited for it is decided now. Later calls do nothing.
    void accountSettled();

signals:
    void doneChanged();
    void stepChanged();

private:
    void setDone(bool done);
    void takeShortcut();

    Preferences &m_prefs;
    const OnboardingFacts &m_facts;
    bool m_done = false;
    Step m_step = Step::welcome;
    bool m_resuming = false;
    bool m_shortcutPending = false;
};
