#include "ui/onboarding/onboarding_view.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/onboarding/onboarding_steps.h"

namespace pralo {

OnboardingView::OnboardingView(OnboardingLaunchOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      state_(new OnboardingState(this)),
      swap_(this, [this] { showCurrentStep(); }) {
    setObjectName(QStringLiteral("onboardingView"));
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    progressBar_ = new ProgressBarView(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setPresence(0);
    column->addWidget(progressBar_);
    stepArea_ = new CrossFade(this);
    stepArea_->setObjectName(QStringLiteral("stepArea"));
    column->addWidget(stepArea_, 1);
}

OnboardingView::~OnboardingView() {
    // The step's view goes before the state it refers to: a step that is
    // still listening lets go of the microphone and the trigger key first.
    stepArea_->setPage(nullptr, Transition::none());
}

QWidget* OnboardingView::stepView() const {
    return stepArea_->page();
}

bool OnboardingView::isProgressBarShown() const {
    return progressBar_->presence() > 0 || progressBar_->height() > 0;
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (launched_) return;
    launched_ = true;
    applyLaunchOptions();
    // The first report comes after the launch options, so a window opened at
    // a later step never reports the sign-in step.
    reportOnboardingStep(state_->step());
    connect(state_, &OnboardingState::stepChanged, this, [this](qint64 step) {
        reportOnboardingStep(step);
        swap_.request();
    });
    showCurrentStep();
}

void OnboardingView::applyLaunchOptions() {
    state_->onFinish = options_.onFinish;
    state_->onLogin = options_.onLogin;
    state_->voiceProfileOnly = options_.voiceProfileOnly;
    state_->skipLogin = options_.skipLogin;
    if (options_.skipLogin && options_.initialStep == 0) {
        state_->setStep(1);
    } else if (options_.initialStep >= 1) {
        state_->setStep(options_.initialStep);
    }
}

void OnboardingView::showCurrentStep() {
    const qint64 step = state_->step();
    if (step == shownStep_) return;
    const Transition transition = shownStep_ < 0 ? Transition::none() : state_->stepTransition();
    const OnboardingStepInfo* info = onboardingStep(step);
    shownStep_ = step;
    QWidget* view = info ? info->makeView(*state_) : nullptr;
    if (view) view->setObjectName(QString::fromLatin1(info->viewType));
    stepArea_->setPage(view, transition, false);
    updateProgressBar(transition);
    // A step that moved on as it showed (the e-mail step with an address
    // known) is gone at once: the keyboard waits for the step that stays.
    if (state_->step() == step) stepArea_->focusPageStart();
}

void OnboardingView::updateProgressBar(const Transition& transition) {
    const bool shown = state_->step() >= 3 && !state_->voiceProfileOnly;
    const bool wasShown = progressBar_->presence() > 0;
    progressBar_->setProgress(state_->progress(), wasShown && transition.animated());
    animateProperty(progressBar_, "presence", shown ? 1.0 : 0.0, transition);
}

void OnboardingView::paintEvent(QPaintEvent*) {
    // In the onboarding window the window paints the background, rounded,
    // and moves when it is dragged.
    if (!isWindow()) return;
    QPainter painter(this);
    painter.fillRect(rect(), OnboardingPalette::bg());
}

}  // namespace pralo
