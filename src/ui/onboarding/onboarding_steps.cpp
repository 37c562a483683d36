/*
 * Maps each step value to its view factory and analytics event through a fixed table, and sends
 * each step's event to the backend at most once per process. Reports go through
 * startOnboardingRequest, which wraps the request in a coroutine that counts it while it runs. The
 * reported-step set and the counter are process-wide and shared by every onboarding window.
 */
#include "ui/onboarding/onboarding_steps.h"

#include <array>

#include "backend/backend_client.h"
#include "ui/onboarding/closing_steps.h"
#include "ui/onboarding/login_step.h"
#include "ui/onboarding/mic_mode_step.h"
#include "ui/onboarding/permissions_step.h"
#include "ui/onboarding/practice_step.h"
#include "ui/onboarding/profession_step.h"
#include "ui/onboarding/voice_profile_step.h"
#include "ui/onboarding/welcome_step.h"

namespace pralo {

namespace {

// clang-format off
const std::array<OnboardingStepInfo, 10> kSteps = {{
    {0,  "LoginStep",           "onboarding.login",            makeLoginStep},
    {1,  "WelcomeStep",         "onboarding.welcome",          makeWelcomeStep},
    {2,  "ProfessionStep",      "onboarding.profession",       makeProfessionStep},
    {3,  "PermissionsStep",     "onboarding.permissions",      makePermissionsStep},
    {4,  "MicModeStep",         nullptr,                       makeMicModeStep},
    {5,  "PracticeStep",        "onboarding.practice",         makePracticeStep},
    {6,  "VoiceProfileStep",    "onboarding.voice_profile",    makeVoiceProfileStep},
    {7,  "FeaturesStep",        "onboarding.features",         makeFeaturesStep},
    {9,  "EmailCollectionStep", "onboarding.email_collection", makeEmailCollectionStep},
    {10, "DoneStep",            "onboarding.done",             makeDoneStep},
}};
// clang-format on

QSet<qint64>& reportedSteps() {
    // A function-local static, created on first use and kept for the whole process, so a later
    // onboarding window sees the steps an earlier one reported.
    static QSet<qint64> steps;
    return steps;
}

// Raised as a followed request starts and lowered once it has completed.
int requestsInFlight = 0;

QCoro::Task<> follow(QCoro::Task<> request) {
    ++requestsInFlight;
    co_await std::move(request);
    --requestsInFlight;
}

}  // namespace

void startOnboardingRequest(QCoro::Task<> request) {
    // The wrapper's task is neither kept nor awaited; the flow moves on and only the counter
    // tracks it.
    QCoro::Task<> running = follow(std::move(request));
    Q_UNUSED(running);
}

int onboardingRequestsInFlight() {
    return requestsInFlight;
}

const OnboardingStepInfo* onboardingStep(qint64 value) {
    // Searches by value, not by index, because the table skips 8: onboardingStep(8) returns null.
    for (const OnboardingStepInfo& step : kSteps) {
        if (step.value == value) return &step;
    }
    return nullptr;
}

std::optional<QString> onboardingEventName(qint64 step) {
    const OnboardingStepInfo* info = onboardingStep(step);
    // Empty for an unknown value and for the microphone-mode row (4), whose event name is null.
    if (!info || !info->eventName) return std::nullopt;
    return QString::fromLatin1(info->eventName);
}

bool reportOnboardingStep(qint64 step) {
    const std::optional<QString> name = onboardingEventName(step);
    if (!name) return false;
    // Marked before the request starts, so two reports of a step never both send.
    if (reportedSteps().contains(step)) return false;
    reportedSteps().insert(step);
    startOnboardingRequest(BackendClient::shared().sendEvent(*name));
    return true;
}

const QSet<qint64>& onboardingReportedSteps() {
    return reportedSteps();
}

void forgetOnboardingReportedStepsForTesting() {
    reportedSteps().clear();
}

}  // namespace pralo
