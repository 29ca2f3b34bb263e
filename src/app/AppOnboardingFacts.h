/*
 * Answers each onboarding question by asking the model's installer, account or permission getters
 * at the moment of the call, so nothing is cached here.
 */
#pragma once

#include "app/AppModel.h"

// The onboarding reads the root object's facts as they are when it asks.
class AppOnboardingFacts final : public OnboardingFacts
{
public:
    explicit AppOnboardingFacts(const AppModel &model) : m_model(model) {}
    ExtensionInstaller::State installerState() const override { return m_model.installer()->state(); }
    bool signedIn() const override { return m_model.account()->isSignedIn(); }
    bool accountSettling() const override { return m_model.account()->state() == Account::State::SigningIn; }
    bool cameraAllowed() const override { return m_model.cameraAllowed(); }
    bool microphoneAllowed() const override { return m_model.microphoneAllowed(); }

private:
    // Held by reference, so the model has to outlive this object.
    const AppModel &m_model;
};
