#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

class QWidget;

namespace pralo {

class OnboardingState;

// The step switch: every step value of the flow, the view that shows it and
// the analytics event it reports.
//
// A step's view is built afresh each time the step becomes current and is
// destroyed when it stops being current. A value with no row (8, negatives,
// values above 10) shows an empty step area.
using StepViewFactory = QWidget* (*)(OnboardingState& state);

struct OnboardingStepInfo {
    qint64 value;
    const char* viewType;
    const char* eventName;  // null: the step reports nothing
    StepViewFactory makeView;
};

// The row of a step value, or null.
const OnboardingStepInfo* onboardingStep(qint64 value);

// "onboarding.login" and so on; nothing for the microphone-mode step and for
// values outside the table.
std::optional<QString> onboardingEventName(qint64 step);

// Starts a request to the backend that the onboarding does not wait for (step
// reports, the profile); it runs on by itself and its outcome is of no
// interest to the flow.
void startOnboardingRequest(QCoro::Task<> request);
// Such requests that have not ended yet.
int onboardingRequestsInFlight();

// Reports a step's event to the backend once per run of the application:
// nothing for a step without an event or one already reported (in this or an
// earlier onboarding window of the run). True when this call started a report.
// The report itself runs in the background and reports nothing back.
bool reportOnboardingStep(qint64 step);
// The steps reported so far in this run.
const QSet<qint64>& onboardingReportedSteps();
// Tests only: the run starts over.
void forgetOnboardingReportedStepsForTesting();

}  // namespace pralo
