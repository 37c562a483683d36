#include "ui/meeting_tab/meeting_tab.h"

#include <QApplication>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "meeting/meeting_mode_controller.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_history.h"
#include "ui/meeting_tab/meeting_question.h"
#include "ui/meeting_tab/review_frame.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo {

namespace {

// How far each screen of the tab keeps its content from its sides.
constexpr int kScreenInset = 20;

}  // namespace

MeetingTab::MeetingTab(MeetingModeController& controller, std::function<void()> onStartMeeting,
                       std::function<void()> onStopMeeting, MeetingTabScreens screens,
                       QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      onStartMeeting_(std::move(onStartMeeting)),
      onStopMeeting_(std::move(onStopMeeting)),
      screens_(std::move(screens)),
      state_(new MeetingTabState(this)),
      layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("meetingTab"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    // The screen follows what decides it; everything else each screen
    // follows by itself.
    connect(&controller_, &MeetingModeController::isActiveChanged, this, &MeetingTab::updateScreen);
    connect(&controller_, &MeetingModeController::segmentsChanged, this, &MeetingTab::updateScreen);
    connect(&controller_, &MeetingModeController::failedChunksChanged, this,
            &MeetingTab::updateScreen);
    connect(&controller_, &MeetingModeController::missingPartsChanged, this,
            &MeetingTab::updateScreen);
    connect(&controller_, &MeetingModeController::pastMeetingsChanged, this,
            &MeetingTab::followSavedMeeting);
    connect(state_, &MeetingTabState::showMeetingHistoryChanged, this, &MeetingTab::updateScreen);
    connect(state_, &MeetingTabState::selectedPastMeetingChanged, this, [this] {
        // Another meeting's detail is a new detail.
        if (screen_ == MeetingScreen::detail) built_ = false;
        updateScreen();
    });
    updateScreen();
}

MeetingTab::~MeetingTab() {
    // Screens hold the tab's state and follow the controller: they go before
    // the state does, also those replaced and not deleted yet.
    retired_.deleteAll();
    delete current_.data();
}

HomeTabPageFactory MeetingTab::pageFactory(std::function<MeetingModeController&()> controller,
                                           MeetingTabScreens screens) {
    return [controller = std::move(controller), screens = std::move(screens)](
               const HomeTabContext& context, QWidget* parent) -> QWidget* {
        auto* tab = new MeetingTab(controller(), context.onStartMeeting, context.onStopMeeting,
                                   screens, parent);
        // The screens keep their content kScreenInset from their sides; in
        // the home window the tab lines it up with the tab bar and the other
        // pages.
        const int align = HomeMetrics::kPageInset - kScreenInset;
        tab->layout()->setContentsMargins(align, 0, align, 0);
        return tab;
    };
}

HomeToast* MeetingTab::toast() {
    // Made when first needed: most visits to the tab tell nothing.
    if (!toast_) toast_ = new HomeToast(this);
    return toast_;
}

void MeetingTab::detailBack() {
    // Back where the meeting was opened from: its row takes the keyboard.
    const std::optional<PastMeeting>& selected = state_->selectedPastMeeting();
    returnTo_ = selected ? selected->id : QString();
    // The history asked for first, which an open detail covers, so that the
    // screen changes once, straight to the history.
    state_->setShowMeetingHistory(true);
    state_->setSelectedPastMeeting(std::nullopt);
}

namespace {

// Leaves the detail of `id` when it is the one on show.
void leaveDetailOf(MeetingTabState& state, const QString& id) {
    const std::optional<PastMeeting>& selected = state.selectedPastMeeting();
    if (selected && selected->id == id) state.setSelectedPastMeeting(std::nullopt);
}

// Where the deleted meeting went, said wherever the keyboard is now.
void tellRemoval(MeetingTab& tab, MeetingRemoval removal) {
    if (removal == MeetingRemoval::trashed) {
        tab.toast()->toast(QStringLiteral("Meeting moved to the Trash"));
    } else if (removal == MeetingRemoval::removed) {
        tab.toast()->toast(QStringLiteral("Meeting deleted"));
    }
}

QCoro::Task<> deleteForGood(QPointer<MeetingTab> tab, PastMeeting meeting) {
    QCoro::Task<MeetingRemoval> removing = tab->controller().deleteMeetingForGood(meeting);
    leaveDetailOf(tab->state(), meeting.id);
    const MeetingRemoval removal = co_await std::move(removing);
    if (tab) tellRemoval(*tab, removal);
}

QCoro::Task<> deleteFromDetail(QPointer<MeetingTab> tab, PastMeeting meeting) {
    QCoro::Task<MeetingRemoval> trashing = tab->controller().deleteMeeting(meeting);
    const MeetingRemoval removal = co_await std::move(trashing);
    if (!tab) co_return;
    if (removal != MeetingRemoval::noTrash) {
        // In the trash (or gone already): the detail has nothing to show.
        leaveDetailOf(tab->state(), meeting.id);
        tellRemoval(*tab, removal);
        co_return;
    }
    // Nothing can put it back once it is gone: asked first, over its detail.
    const std::optional<PastMeeting>& selected = tab->state().selectedPastMeeting();
    if (tab->screen() != MeetingScreen::detail || !selected || selected->id != meeting.id)
        co_return;
    DeleteMeetingQuestion* question = DeleteMeetingQuestion::ask(tab->screenWidget());
    if (!question) co_return;
    QObject::connect(question, &MeetingQuestion::lost, tab, [tab, meeting] {
        if (tab) deleteForGood(tab, meeting);
    });
}

}  // namespace

void MeetingTab::detailDelete(const PastMeeting& meeting) {
    deleteFromDetail(QPointer<MeetingTab>(this), meeting);
}

void MeetingTab::followSavedMeeting() {
    const std::optional<PastMeeting>& selected = state_->selectedPastMeeting();
    if (!selected || screen_ != MeetingScreen::detail) return;
    for (const PastMeeting& meeting : controller_.pastMeetings()) {
        if (meeting.id != selected->id) continue;
        if (meeting.missingParts == selected->missingParts) return;
        state_->setSelectedPastMeeting(meeting);
        built_ = false;
        updateScreen();
        return;
    }
}

void MeetingTab::updateScreen() {
    // A run whose every part failed is reviewed too: the review says so.
    const bool hasResult = !controller_.segments().isEmpty() || controller_.failedChunks() > 0 ||
                           controller_.missingParts() > 0;
    const MeetingScreen next = chooseMeetingScreen(controller_.isActive(), hasResult,
                                                   state_->selectedPastMeeting().has_value(),
                                                   state_->showMeetingHistory());
    if (built_ && next == screen_ && current_) return;
    screen_ = next;
    built_ = true;
    // The keyboard in the screen that goes (its button that started, stopped
    // or opened something) goes on in the one that comes, not to whatever
    // follows outside the tab.
    QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = current_ && focus && current_->isAncestorOf(focus);
    const bool ringed = hadFocus && (showsFocusRing(focus) || focusIsWithin(focus->parentWidget()));
    QWidget* old = current_;
    // Gone from the tab at once.
    if (old) layout_->removeWidget(old);
    current_ = buildScreen(next);
    layout_->addWidget(current_, 1);
    current_->show();
    const QString returnTo = std::exchange(returnTo_, QString());
    if (hadFocus) {
        auto* history = qobject_cast<MeetingHistory*>(current_.data());
        if (!history || returnTo.isEmpty() || !history->focusMeeting(returnTo, ringed)) {
            focusScreenStart(current_, ringed);
        }
    }
    // Hidden only once the keyboard is in the new screen, so that it never
    // passes through whatever would follow the old one; deleted once the
    // event that led here (often a click inside it) has finished.
    retired_.retire(old);
}

QWidget* MeetingTab::buildScreen(MeetingScreen screen) {
    switch (screen) {
        case MeetingScreen::live:
            return new LiveView(controller_, *state_, onStopMeeting_, this);
        case MeetingScreen::review:
            return new ReviewFrame(controller_, *state_, screens_.meetingReview, this);
        case MeetingScreen::detail:
            if (screens_.pastMeetingDetail) {
                const PastMeeting meeting = *state_->selectedPastMeeting();
                QPointer<MeetingTab> self(this);
                QWidget* detail = screens_.pastMeetingDetail(
                    meeting,
                    [self] {
                        if (self) self->detailBack();
                    },
                    [self, meeting] {
                        if (self) self->detailDelete(meeting);
                    },
                    this);
                if (detail) return detail;
            }
            return new QWidget(this);
        case MeetingScreen::history:
            return new MeetingHistory(controller_, *state_, this);
        case MeetingScreen::startPanel:
            break;
    }
    return new StartPanel(controller_, *state_, onStartMeeting_, this);
}

}  // namespace pralo
