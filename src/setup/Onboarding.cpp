/*
 * Leads the user through first-run setup and keeps the current page and the finished flag in the
 * preferences. The constructor restores both; with nothing valid stored it may finish setup at
 * once or leave that to accountSettled(). Later page changes pass through go(), which stores the
 * step and signals it. next() follows the fixed page order or, after resume(), jumps to the first
 * requirement that fails.
 */
#include "setup/Onboarding.h"

#include "platform/base/Preferences.h"

#include <QMetaEnum>

namespace {
const QLatin1String stepKey(Preferences::Key::onboardingStep);
const QLatin1String doneKey(Preferences::Key::onboardingDone);
} // namespace

QList<Onboarding::Step> Onboarding::progress()
{
    return {Step::welcome, Step::permissions, Step::tryIt, Step::tools};
}

QString Onboarding::rawValue(Step step)
{
    // The stored text is the enum key itself, so renaming a Step value makes older stored steps
    // unreadable and the constructor falls back to welcome.
    return QString::fromLatin1(QMetaEnum::fromType<Step>().valueToKey(int(step)));
}

std::optional<Onboarding::Step> Onboarding::parse(const QString &text)
{
    for (Step step : {Step::move, Step::welcome, Step::permissions, Step::tryIt, Step::tools})
        if (text == rawValue(step))
            return step;
    return std::nullopt;
}

Onboarding::Onboarding(Preferences &prefs, const OnboardingFacts &facts, QObject *parent)
    : QObject(parent), m_prefs(prefs), m_facts(facts)
{
    const std::optional<QString> stored = m_prefs.string(stepKey);
    const std::optional<Step> storedStep = stored ? parse(*stored) : std::nullopt;
    m_step = storedStep.value_or(Step::welcome);
    m_done = m_prefs.boolean(doneKey).value_or(false);
    // A valid stored step shows that setup was begun before, so the user continues there. Text
    // that parse() refuses counts as nothing stored.
    if (m_done || storedStep)
        return;
    // The secret store answers later than this: a presenter whose token is
    // stored would otherwise be taken through setup again.
    if (m_facts.accountSettling())
        m_shortcutPending = true;
    else
        takeShortcut();
}

void Onboarding::takeShortcut()
{
    // First start with everything the app needs already there: straight to the
    // console. Where the app lies and the camera extension are not asked.
    if (m_facts.signedIn() && m_facts.cameraAllowed() && m_facts.microphoneAllowed()) {
        m_resuming = false;
        // setDone() changes only the member and signals, so the flag is written separately.
        m_prefs.setValue(doneKey, true);
        setDone(true);
    }
}

void Onboarding::accountSettled()
{
    // While the account is still settling its answer isn't final, so the pending flag stays set
    // for a later call.
    if (!m_shortcutPending || m_facts.accountSettling())
        return;
    m_shortcutPending = false;
    if (!m_done)
        takeShortcut();
}

std::optional<Onboarding::Step> Onboarding::firstUnfinishedStep(const OnboardingFacts &facts)
{
    const ExtensionInstaller::State installer = facts.installerState();
    if (installer == ExtensionInstaller::State::wrongLocation)
        return Step::move;
    if (!facts.signedIn())
        return Step::welcome;
    if (!facts.cameraAllowed())
        return Step::permissions;
    // The microphone and the installer share the permissions page with the camera: with the camera
    // allowed but the microphone refused, the answer is permissions.
    if (facts.microphoneAllowed() && ExtensionInstaller::settled(installer))
        return std::nullopt;
    return Step::permissions;
}

void Onboarding::setDone(bool done)
{
    if (done == m_done)
        return;
    m_done = done;
    emit doneChanged();
}

void Onboarding::go(Step step)
{
    // A stored step turns the shortcut off, as one stored before the start does.
    m_shortcutPending = false;
    // The step is stored even when it is unchanged, so that going to the default welcome still
    // leaves a trace; only the signal needs a real change.
    const bool changed = step != m_step;
    m_step = step;
    m_prefs.setValue(stepKey, rawValue(step));
    if (changed)
        emit stepChanged();
}

void Onboarding::next()
{
    if (m_resuming) {
        const std::optional<Step> first = firstUnfinishedStep(m_facts);
        // If the missing step is the page already on screen, going there would leave the user
        // stuck, so the sequence ends. With only the microphone refused, next() on permissions
        // finishes.
        if (first && *first != m_step)
            go(*first);
        else
            finish();
        return;
    }
    switch (m_step) {
    case Step::move:
        go(Step::welcome);
        break;
    case Step::welcome:
        go(Step::permissions);
        break;
    case Step::permissions:
        go(Step::tryIt);
        break;
    case Step::tryIt:
        go(Step::tools);
        break;
    case Step::tools:
        finish();
        break;
    }
}

void Onboarding::back()
{
    switch (m_step) {
    case Step::permissions:
        go(Step::welcome);
        break;
    case Step::tryIt:
        go(Step::permissions);
        break;
    case Step::tools:
        go(Step::tryIt);
        break;
    case Step::move:
    case Step::welcome:
        break;
    }
}

void Onboarding::finish()
{
    m_shortcutPending = false;
    m_resuming = false;
    setDone(true);
    m_prefs.setValue(doneKey, true);
}

void Onboarding::resume()
{
    const std::optional<Step> first = firstUnfinishedStep(m_facts);
    if (!first)
        return;
    m_resuming = true;
    // The page is set before done turns false, so a slot on doneChanged already reads the right
    // step.
    go(*first);
    // The stored flag stays true: a reopened sequence lasts only for this run.
    setDone(false);
}

void Onboarding::followInstaller()
{
    const ExtensionInstaller::State installer = m_facts.installerState();
    if (installer == ExtensionInstaller::State::wrongLocation) {
        go(Step::move);
        return;
    }
    // While the installer is checking, the app's location isn't known yet, so the move page stays.
    if (m_step == Step::move && installer != ExtensionInstaller::State::checking)
        go(firstUnfinishedStep(m_facts).value_or(Step::welcome));
}

#include "moc_Onboarding.cpp"
