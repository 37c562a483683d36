/*
 * Holds the onboarding flow's observable state. Each setter stores a value and emits its change
 * signal only when the value differs. finish and reportLogin forward to callbacks that may be
 * unset.
 */
#include "ui/onboarding/onboarding_state.h"

namespace pralo {

OnboardingState::OnboardingState(QObject* parent) : QObject(parent) {}

void OnboardingState::setStep(qint64 step, const Transition& transition) {
    // Stored before the equality check, so repeating the current step still replaces the
    // transition that stepTransition() reports.
    stepTransition_ = transition;
    if (step_ == step) return;
    step_ = step;
    emit stepChanged(step);
}

void OnboardingState::setPracticeState(PracticeState state) {
    if (practiceState_ == state) return;
    practiceState_ = state;
    emit practiceStateChanged();
}

void OnboardingState::setPracticeText(const QString& text) {
    if (practiceText_ == text) return;
    practiceText_ = text;
    emit practiceTextChanged();
}

void OnboardingState::setKeyPressed(bool pressed) {
    if (isKeyPressed_ == pressed) return;
    isKeyPressed_ = pressed;
    emit isKeyPressedChanged();
}

void OnboardingState::finish() {
    if (onFinish) onFinish();
}

void OnboardingState::reportLogin(const QString& email, const QString& name) {
    if (onLogin) onLogin(email, name);
}

double OnboardingState::progress() const {
    return onboardingProgress(step_);
}

double onboardingProgress(qint64 step) {
    if (step < 3) return 0.0;
    // For example, step 5 gives (5 - 2) * 0.125 = 0.375, and step 10 gives 1.0.
    return double(step - 2) * 0.125;
}

void setOnboardingStep(OnboardingState& state, qint64 step, const Transition& transition) {
    state.setStep(step, transition);
}

}  // namespace pralo
