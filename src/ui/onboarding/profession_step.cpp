/*
 * Runs the profession part of the onboarding. ProfessionFlow holds the state: the chosen
 * profession, a sub-step number, three answer lists and the preview mode. It maps the sub-step to
 * a screen, giving the lawyer one extra screen, writes answers into the shared Config as the user
 * goes on, and emits signals when things change. ProfessionStep rebuilds a whole page inside a
 * CrossFade whenever the sub-step changes, and refreshes card highlights, Tab stops and the
 * Continue button on every selection change. ProfessionCard and ModeCard are painted buttons whose
 * checked state is set with signals blocked, so refreshing never feeds back into the flow.
 * cardToward picks the grid card that an arrow key moves to, using the cards' geometry.
 */
#include "ui/onboarding/profession_step.h"

#include <algorithm>
#include <tuple>

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/config.h"
#include "rewrite/profession_tables.h"
#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"
#include "surfaces/symbols.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/onboarding/step_parts.h"

namespace pralo {

namespace {

// kLawyer is the one code that adds the practice-areas screen. kWork and kPersonal are the
// preview-mode values, and kPersonal is also the dictation mode that a skip stores.
const QString kLawyer = QStringLiteral("lawyer");
const QString kWork = QStringLiteral("work");
const QString kPersonal = QStringLiteral("personal");
// kSubStepChange is used both for the cross-fade between pages and for leaving this onboarding
// step. kChoice drives the card selection animation.
const Transition kSubStepChange = Transition::easeInOut(200);
const Transition kChoice = Transition::easeInOut(150);

}  // namespace

// ---------------------------------------------------------------------------
// ProfessionFlow

ProfessionFlow::ProfessionFlow(OnboardingState& state, QObject* parent)
    : QObject(parent), state_(state) {}

// Maps sub-steps to screens. Zero or below is the grid. A lawyer then gets 1 practice areas, 2
// first question, 3 dictation types, 4 and up modes; everyone else gets 1 first question, 2
// dictation types, 3 and up modes. Example: sub-step 3 is Modes for "developer" but DictationTypes
// for "lawyer".
ProfessionFlow::Screen ProfessionFlow::screen() const {
    if (subStep_ <= 0) return Screen::Grid;
    if (selected_ == kLawyer) {
        switch (subStep_) {
            case 1:
                return Screen::PracticeAreas;
            case 2:
                return Screen::FirstQuestion;
            case 3:
                return Screen::DictationTypes;
            default:
                return Screen::Modes;
        }
    }
    switch (subStep_) {
        case 1:
            return Screen::FirstQuestion;
        case 2:
            return Screen::DictationTypes;
        default:
            return Screen::Modes;
    }
}

// Emits only on a real change, so asking for the current sub-step does not rebuild the page.
void ProfessionFlow::setSubStep(int subStep) {
    if (subStep_ == subStep) return;
    subStep_ = subStep;
    emit subStepChanged();
}

void ProfessionFlow::chooseProfession(const QString& id) {
    // Only the choice changes: earlier answers stay, nothing is saved yet.
    if (selected_ == id) return;
    selected_ = id;
    emit selectionChanged();
}

// Does nothing while no profession is chosen. Otherwise it saves the profession, and the profile's
// vocabulary when it has one, and only then moves to the first question screen.
void ProfessionFlow::continueFromGrid() {
    if (selected_.isEmpty()) return;
    Config& config = Config::shared();
    config.profession = selected_;
    // Professions without a vocabulary of their own keep what was gathered.
    const QStringList vocabulary = professionProfile(selected_).vocabulary;
    if (!vocabulary.isEmpty()) config.professionVocabulary = vocabulary;
    config.save();
    setSubStep(1);
}

// Stores "other" and the personal dictation mode, then leaves the whole step without going through
// the question screens. selected_ stays as it was.
void ProfessionFlow::skipProfession() {
    Config& config = Config::shared();
    config.profession = QStringLiteral("other");
    config.dictationMode = kPersonal;
    config.save();
    leaveForward();
}

// Describes the screen on show. The answers pointer points at one of the flow's own lists, so it
// stays valid only as long as the flow lives. Grid and Modes get an empty subtitle and set no
// answers pointer.
ProfessionFlow::Question ProfessionFlow::question() const {
    Question q;
    q.subtitle = QStringLiteral("Select all that apply.");
    switch (screen()) {
        case Screen::PracticeAreas:
            q.title = QStringLiteral("What areas do you practice?");
            q.options = practiceAreaOptions();
            q.answers = &practiceAreas_;
            break;
        case Screen::FirstQuestion:
            q.title = firstQuestionTitle(selected_);
            q.options = firstQuestionOptions(selected_);
            q.answers = &specialties_;
            break;
        case Screen::DictationTypes:
            q.title = QStringLiteral("What do you mainly dictate?");
            q.options = dictationTypeOptions(selected_);
            q.answers = &dictationTypes_;
            break;
        case Screen::Grid:
        case Screen::Modes:
            q.subtitle.clear();
            break;
    }
    return q;
}

// Returns the writable answer list of a question screen, or null for the grid and modes screens;
// callers use null to mean "not a question".
QStringList* ProfessionFlow::answersOf(Screen screen) {
    switch (screen) {
        case Screen::PracticeAreas:
            return &practiceAreas_;
        case Screen::FirstQuestion:
            return &specialties_;
        case Screen::DictationTypes:
            return &dictationTypes_;
        case Screen::Grid:
        case Screen::Modes:
            break;
    }
    return nullptr;
}

// Builds a whole Question, option lists included, on each call. refreshCards calls it once per
// card.
bool ProfessionFlow::isAnswered(const QString& id) const {
    const Question q = question();
    return q.answers && q.answers->contains(id);
}

// Toggles membership: removeOne returns true only when the id was present. Because an existing id
// is removed before anything is appended, a list never holds an id twice.
void ProfessionFlow::toggleOption(const QString& id) {
    QStringList* answers = answersOf(screen());
    if (!answers) return;
    // Off screens without a list the call returns before emitting, so selectionChanged fires only
    // when an answer actually changed.
    if (!answers->removeOne(id)) answers->append(id);
    emit selectionChanged();
}

// Gives the sub-step after the current question screen. Example: a lawyer on the first question
// (sub-step 2) goes to 3, anyone else on it (sub-step 1) goes to 2. On the grid or modes screen it
// returns the current value, so setSubStep does nothing.
int ProfessionFlow::nextSubStep() const {
    switch (screen()) {
        case Screen::PracticeAreas:
            return 2;
        case Screen::FirstQuestion:
            return selected_ == kLawyer ? 3 : 2;
        case Screen::DictationTypes:
            return selected_ == kLawyer ? 4 : 3;
        case Screen::Grid:
        case Screen::Modes:
            break;
    }
    return subStep_;
}

void ProfessionFlow::continueQuestion() {
    const Screen shown = screen();
    QStringList* answers = answersOf(shown);
    if (!answers) return;
    // Everything chosen is stored, also answers to options of an earlier
    // profession, and an empty choice replaces what was stored.
    Config& config = Config::shared();
    if (shown == Screen::PracticeAreas) config.lawyerPracticeAreas = *answers;
    if (shown == Screen::FirstQuestion) config.professionSpecialties = *answers;
    if (shown == Screen::DictationTypes) config.dictationTypes = *answers;
    config.save();
    setSubStep(nextSubStep());
}

// Moves on without writing Config: values saved earlier for this screen stay, and the in-memory
// answers stay for a later Back.
void ProfessionFlow::skipQuestion() {
    if (!answersOf(screen())) return;
    setSubStep(nextSubStep());
}

// From sub-step 1 this returns to the grid, with the earlier choice still selected. At 0 it does
// nothing.
void ProfessionFlow::goBack() {
    if (subStep_ >= 1) setSubStep(subStep_ - 1);
}

// Emits only on a change. This is why buildModes also repaints on clicked, so a tap on the mode
// already shown still refreshes.
void ProfessionFlow::setPreviewMode(const QString& mode) {
    if (previewMode_ == mode) return;
    previewMode_ = mode;
    emit previewModeChanged();
}

void ProfessionFlow::gotIt() {
    // The modes screen explains; the dictation mode stays as it is.
    leaveForward();
}

void ProfessionFlow::leaveForward() {
    // The backend learns the profile once, at the end of the onboarding.
    setOnboardingStep(state_, 3, kSubStepChange);
}

// ---------------------------------------------------------------------------
// ProfessionCard

namespace {

// Pixel sizes shared by sizeHint and paintEvent. They must stay in step with each other, or the
// text would be clipped or float.
constexpr int kCardPadding = 10;
constexpr int kCardIcon = 16;

}  // namespace

// Checkable, so a click toggles it and emits toggled, which the builders route into the flow. The
// accessible description is set only when there is a subtitle; question cards pass none.
ProfessionCard::ProfessionCard(const QString& icon, const QString& title, const QString& subtitle,
                               QWidget* parent)
    : PaintedButton(parent), icon_(icon), subtitle_(subtitle) {
    setText(title);
    setAccessibleName(title);
    if (!subtitle.isEmpty()) setAccessibleDescription(subtitle);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A click leaves no focus ring behind; Tab reaches every card of a
    // question, and the grid's chosen one (see refreshCards).
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Sets the checked state with signals blocked. Otherwise toggled would call back into
// chooseProfession or toggleOption; on a question card that would flip the answer straight back.
// The animation starts only when the logical state changes, so repeated refreshes do not restart
// it.
void ProfessionCard::setSelected(bool selected, bool animated) {
    if (isChecked() != selected) {
        const QSignalBlocker quiet(this);
        setChecked(selected);
    }
    if (selected_ == selected) return;
    selected_ = selected;
    animateProperty(this, "selection", selected ? 1.0 : 0.0,
                    animated ? kChoice : Transition::none());
}

// Setter behind the animated "selection" property. It runs from 0 (plain) to 1 (chosen), and each
// step repaints.
void ProfessionCard::setSelection(qreal selection) {
    selection_ = selection;
    update();
}

QSize ProfessionCard::sizeHint() const {
    const QFontMetrics title(onboardingFont(FontWeight::DemiBold, 12));
    int height = 2 * kCardPadding + kCardIcon + 4 + title.height();
    if (!subtitle_.isEmpty()) {
        height += 4 + QFontMetrics(onboardingFont(FontWeight::Regular, 10)).height();
    }
    return {200, height};
}

// Keeps the height of the hint but lets the width drop to 40, so narrow windows squeeze the
// columns instead of overflowing; elidedAtWord shortens the text to fit.
QSize ProfessionCard::minimumSizeHint() const {
    return {40, sizeHint().height()};
}

void ProfessionCard::paintEvent(QPaintEvent*) {
    using namespace OnboardingPalette;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // s blends each colour between its plain and chosen form, and widens the border from 1 to 2
    // px. The rectangle is inset by half the pen width so the stroke stays inside the widget.
    // Example: at s = 0.5 the pen is 1.5 wide and the inset is 0.75.
    const qreal s = std::clamp(selection_, 0.0, 1.0);
    const qreal border = 1 + s;
    const QRectF card = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(QPen(mixColors(cardBorder(), accent(), s), border));
    painter.setBrush(mixColors(bgCard(), withAlpha(accent(), 0.06), s));
    painter.drawRoundedRect(card, 12, 12);

    // Stacks the icon, the title and then the subtitle down the left side. The text width excludes
    // padding on both sides and matches sizeHint's vertical budget.
    const qreal left = kCardPadding;
    const qreal textWidth = width() - 2 * kCardPadding;
    qreal y = kCardPadding;
    painter.drawPixmap(QPointF(left, y),
                       symbolPixmap(icon_, mixColors(textSecondary(), accent(), s), kCardIcon,
                                    devicePixelRatioF()));
    y += kCardIcon + 4;
    const QFont titleFont = onboardingFont(FontWeight::DemiBold, 12);
    const QFontMetrics titleMetrics(titleFont);
    painter.setFont(titleFont);
    painter.setPen(textPrimary());
    painter.drawText(QRectF(left, y, textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     elidedAtWord(text(), titleMetrics, int(textWidth)));
    y += titleMetrics.height();
    if (!subtitle_.isEmpty()) {
        y += 4;
        const QFont subFont = onboardingFont(FontWeight::Regular, 10);
        const QFontMetrics subMetrics(subFont);
        painter.setFont(subFont);
        painter.setPen(textTertiary());
        painter.drawText(QRectF(left, y, textWidth, subMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         elidedAtWord(subtitle_, subMetrics, int(textWidth)));
    }
    // Drawn last so the focus ring lies over the card's border and fill.
    drawFocusRing(painter, QRectF(rect()), 12, bgCard(), mixColors(cardBorder(), accent(), s));
}

// ---------------------------------------------------------------------------
// The modes screen's pieces

namespace {

// One half of the mode switch: a symbol and a title, white on the accent
// when it is the mode on show.
class ModeCard : public PaintedButton {
public:
    // Checkable, so the mode on show is its checked state; setShown keeps it in step with the
    // flow's preview mode.
    ModeCard(const QString& symbol, const QString& title, QWidget* parent)
        : PaintedButton(parent), symbol_(symbol) {
        setText(title);
        setCheckable(true);
        // The mode on show is one of the two.
        setSingleChoice(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Blocks signals so that showing a mode from the flow does not fire toggled and set the
    // preview mode again.
    void setShown(bool shown) {
        const QSignalBlocker quiet(this);
        setChecked(shown);
        update();
    }
    // Width is a 12 px symbol, a 6 px gap, the title and 8 px of slack; height is the text line
    // plus 20. paintEvent centres the same 12 + 6 + text row.
    QSize sizeHint() const override {
        const QFontMetrics metrics(onboardingFont(FontWeight::DemiBold, 14));
        return {12 + 6 + metrics.horizontalAdvance(text()) + 8, metrics.height() + 20};
    }

protected:
    // Fills the accent background only when the card is shown. The focus ring gets the fill colour
    // that lies under it, so it blends in either state.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool shown = isChecked();
        if (shown) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(OnboardingPalette::accent());
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        drawFocusRing(painter, QRectF(rect()), 10,
                      shown ? OnboardingPalette::accent() : OnboardingPalette::bgCard());
        const QColor color = shown ? QColor(Qt::white) : OnboardingPalette::textSecondary();
        const QFont font = onboardingFont(FontWeight::DemiBold, 14);
        const QFontMetricsF metrics(font);
        // The symbol and title are centred as one row. The title starts 18 px after the row's left
        // edge: the 12 px symbol plus the 6 px gap.
        const qreal rowWidth = 12 + 6 + metrics.horizontalAdvance(text());
        const qreal left = (width() - rowWidth) / 2;
        painter.drawPixmap(QPointF(left, (height() - 12) / 2.0),
                           symbolPixmap(symbol_, color, 12, devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRectF(left + 18, 0, rowWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
    }

private:
    QString symbol_;
};

// Wraps content so it sits with equal side margins inside the page column; the holder becomes the
// content's parent.
QWidget* inset(QWidget* content, int sides, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(sides, 0, sides, 0);
    layout->addWidget(content);
    return holder;
}

}  // namespace

// ---------------------------------------------------------------------------
// ProfessionStep

ProfessionStep::ProfessionStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent),
      flow_(new ProfessionFlow(state, this)),
      screens_(new CrossFade(this)),
      swap_(this, [this] { showScreen(true); }) {
    // Sets zero margins so the cross-fading pages fill the whole step.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screens_);
    // Sub-step changes go through swap_, whose callback calls showScreen(true), instead of
    // rebuilding inside the flow's signal.
    connect(flow_, &ProfessionFlow::subStepChanged, this, [this] { swap_.request(); });
    connect(flow_, &ProfessionFlow::selectionChanged, this, &ProfessionStep::refreshCards);
    // The first page appears without animation.
    showScreen(false);
}

QWidget* ProfessionStep::screenView() const {
    return screens_->page();
}

// Returns early when the page for this sub-step is already built. Otherwise it clears the card
// lists and continue_ before building, because each builder appends its own cards and sets
// continue_, and refreshCards reads both.
void ProfessionStep::showScreen(bool animated) {
    if (flow_->subStep() == shownSubStep_) return;
    shownSubStep_ = flow_->subStep();
    cards_.clear();
    cardIds_.clear();
    continue_ = nullptr;
    QWidget* page = nullptr;
    switch (flow_->screen()) {
        case ProfessionFlow::Screen::Grid:
            page = buildGrid();
            break;
        case ProfessionFlow::Screen::Modes:
            page = buildModes();
            break;
        default:
            page = buildQuestion();
            break;
    }
    // The page is built without a parent and handed to the CrossFade.
    screens_->setPage(page, animated ? kSubStepChange : Transition::none());
    refreshCards();
    // Choices made earlier show at once, without animating in.
    for (const auto& card : cards_) {
        if (card) card->setSelection(card->isSelected() ? 1.0 : 0.0);
    }
}

// On the grid a card is selected when it is the chosen profession; on a question screen, when its
// id is among that screen's answers. Runs after every flow selection change and directly after
// every card toggle.
void ProfessionStep::refreshCards() {
    const bool onGrid = flow_->screen() == ProfessionFlow::Screen::Grid;
    for (qsizetype i = 0; i < cards_.size(); ++i) {
        // Entries are checked for null, since a card may already be gone.
        if (!cards_[i]) continue;
        const bool selected =
            onGrid ? flow_->selected() == cardIds_[i] : flow_->isAnswered(cardIds_[i]);
        cards_[i]->setSelected(selected, true);
    }
    if (onGrid) {
        // The grid is one stop of the Tab key, at the chosen card (the first
        // while none is); the arrow keys move among the cards.
        qsizetype stop = cardIds_.indexOf(flow_->selected());
        if (stop < 0) stop = 0;
        for (qsizetype i = 0; i < cards_.size(); ++i) {
            // Only one grid card is a Tab stop at a time, so Tab leaves the grid in one step.
            // Question cards keep the TabFocus set in their constructor.
            if (cards_[i]) cards_[i]->setFocusPolicy(i == stop ? Qt::TabFocus : Qt::NoFocus);
        }
    }
    if (continue_) {
        // A question's Continue is drawn accented unless its answer list is empty.
        const bool primary =
            onGrid ? !flow_->selected().isEmpty()
                   : !(flow_->question().answers && flow_->question().answers->isEmpty());
        continue_->setAccent(primary);
        // The grid's Continue does nothing until a profession is chosen: still
        // a stop of the Tab key, read as unavailable with the reason, and
        // drawn dimmed. A question's goes on with nothing chosen too, and
        // looks it.
        const bool works = primary || !onGrid;
        continue_->setInert(!works, QStringLiteral("Choose what you do first."));
        continue_->setDrawOpacity(works ? 1.0 : 0.4);
    }
}

// Handles only key presses on the grid, and only from a card, since only grid cards get this
// filter. Any modifier other than the keypad one, such as Shift or Ctrl, lets the arrow pass
// through untouched.
bool ProfessionStep::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && flow_->screen() == ProfessionFlow::Screen::Grid) {
        const auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        const bool arrow =
            key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
        const auto from = std::find_if(cards_.cbegin(), cards_.cend(), [watched](const auto& card) {
            return card.data() == watched;
        });
        if (arrow && from != cards_.cend() &&
            (press->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            moveAmongCards(int(from - cards_.cbegin()), key);
            // Returning true consumes the arrow, so the default focus movement does not run as
            // well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Collects the current geometry of every card. A missing card becomes a null QRect, which
// cardToward skips. Focus arrives with a Backtab or Tab reason, depending on the arrow's
// direction.
void ProfessionStep::moveAmongCards(int from, int key) {
    QList<QRect> places;
    for (const auto& card : cards_) places << (card ? card->geometry() : QRect());
    const int to = cardToward(places, from, key);
    // No card lies ahead, or the target is gone; focus and the choice stay as they are.
    if (to < 0 || !cards_[to]) return;
    // As in any group of options, the card moved to is the one chosen.
    cards_[to]->setFocus(key == Qt::Key_Up || key == Qt::Key_Left ? Qt::BacktabFocusReason
                                                                  : Qt::TabFocusReason);
    flow_->chooseProfession(cardIds_[to]);
    refreshCards();
}

// Picks the card an arrow moves to, or -1. Scores are compared as tuples in order: a card in the
// same column (for Up and Down) or row (for Left and Right) has false first and beats any other.
// Ties break by distance along, then across. Other cards compare by squared straight-line
// distance. Example in the two-column grid: Down from card 1 picks card 3 (same column) over card
// 2. Right from card 1 finds nothing ahead and gives -1.
int cardToward(const QList<QRect>& places, int from, int key) {
    // An index outside places gives -1 rather than reading out of range.
    if (from < 0 || from >= places.size()) return -1;
    const QRect origin = places[from];
    const QPoint start = origin.center();
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
    int best = -1;
    std::tuple<bool, qint64, qint64> bestScore;
    for (int i = 0; i < places.size(); ++i) {
        const QRect place = places[i];
        // Skips the starting card and any card whose place is a null QRect.
        if (i == from || place.isNull()) continue;
        const QPoint c = place.center();
        const bool ahead = (key == Qt::Key_Down && c.y() > start.y()) ||
                           (key == Qt::Key_Up && c.y() < start.y()) ||
                           (key == Qt::Key_Right && c.x() > start.x()) ||
                           (key == Qt::Key_Left && c.x() < start.x());
        if (!ahead) continue;
        // One in the same column (row) first, the nearest along the way; then
        // the nearest of the others.
        const bool inLine = vertical
                                ? place.left() <= origin.right() && origin.left() <= place.right()
                                : place.top() <= origin.bottom() && origin.top() <= place.bottom();
        const qint64 along = std::abs(vertical ? c.y() - start.y() : c.x() - start.x());
        const qint64 across = std::abs(vertical ? c.x() - start.x() : c.y() - start.y());
        const auto score = inLine
                               ? std::make_tuple(false, along, across)
                               : std::make_tuple(true, along * along + across * across, qint64(0));
        // bestScore is read only once best has been set, so its initial value never decides
        // anything.
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

// Builds a row holding a Back button that calls goBack. On a question screen reached from the
// grid, that returns to the grid.
QWidget* ProfessionStep::backHeader(QWidget* parent) {
    auto* back = new TextButton(QStringLiteral("Back"), FontWeight::Medium, 13,
                                OnboardingPalette::textSecondary(), parent);
    back->setObjectName(QStringLiteral("back"));
    back->setLeadingSymbol(QStringLiteral("chevron.left"), 12, 4);
    connect(back, &QAbstractButton::clicked, flow_, &ProfessionFlow::goBack);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 16, 0, 0);
    layout->addWidget(back);
    layout->addStretch(1);
    return row;
}

// Builds the grid page: heading, a transparent, scroll-bar-free area holding the cards, Continue,
// and the "not listed" skip. The page has no parent until showScreen hands it to the CrossFade.
QWidget* ProfessionStep::buildGrid() {
    using namespace OnboardingPalette;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("professionGrid"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(32);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("What do you do?"),
                                                    FontWeight::Bold, 24, textPrimary(), page)));
    column->addSpacing(4);
    column->addWidget(makeOnboardingLabel(QStringLiteral("We'll tailor Tandril to how you work."),
                                          FontWeight::Medium, 13, textSecondary(), page));
    column->addSpacing(16);

    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("professionScroll"));
    // The cards take the focus (and bring themselves into view), not the area.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The cards lie on the page's own background.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll->setPalette(clear);
    scroll->viewport()->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    auto* gridHolder = new QWidget;
    markGroup(gridHolder, QStringLiteral("Profession"));
    gridHolder->setPalette(clear);
    gridHolder->setAutoFillBackground(false);
    auto* grid = new QGridLayout(gridHolder);
    grid->setContentsMargins(32, 0, 32, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const auto& choices = professionChoices();
    // Places ten choices at row i / 2 and column i % 2, which gives five rows of two. Each card
    // records its id in cardIds_ at the same index as in cards_; refreshCards and moveAmongCards
    // depend on that pairing.
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const ProfessionChoice& choice = choices[i];
        auto* card = new ProfessionCard(choice.icon, choice.title, choice.subtitle, gridHolder);
        card->setObjectName(QStringLiteral("card:") + choice.id);
        card->setSingleChoice(true);
        // toggled also fires on uncheck; chooseProfession ignores a repeat of the same id, and
        // refreshCards then puts every card back in line with the flow.
        connect(card, &QAbstractButton::toggled, flow_, [this, id = choice.id] {
            flow_->chooseProfession(id);
            refreshCards();
        });
        // Lets eventFilter turn arrow presses on this card into moves across the grid.
        card->installEventFilter(this);
        grid->addWidget(card, int(i / 2), int(i % 2));
        cards_ << card;
        cardIds_ << choice.id;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The stretch goes on the row after the last card, so the cards stay packed at the top.
    // Example: (10 + 1) / 2 = 5, the row below rows 0 to 4.
    grid->setRowStretch(int((choices.size() + 1) / 2), 1);
    scroll->setWidget(gridHolder);
    column->addWidget(scroll, 1);
    column->addSpacing(8);

    continue_ = new PillButton(QStringLiteral("Continue"), false, page);
    continue_->setObjectName(QStringLiteral("continue"));
    // The button stays clickable before a choice; continueFromGrid then does nothing, and
    // refreshCards marks it inert with its reason.
    connect(continue_, &QAbstractButton::clicked, flow_, &ProfessionFlow::continueFromGrid);
    column->addWidget(continue_, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* skip = new TextButton(QStringLiteral("Not listed \u2014 skip for now"),
                                FontWeight::Medium, 13, QColor::fromRgbF(0, 0, 0, 0.5f), page);
    skip->setObjectName(QStringLiteral("notListed"));
    skip->setUnderline(true);
    // Skips straight past every question screen (see skipProfession).
    connect(skip, &QAbstractButton::clicked, flow_, &ProfessionFlow::skipProfession);
    column->addWidget(skip, 0, Qt::AlignHCenter);
    column->addSpacing(40);
    return page;
}

// Builds one question screen from flow_->question(): title, subtitle, option cards two per row,
// Continue and Skip. These cards have no subtitle and no event filter, so the arrow keys are not
// taken over here.
QWidget* ProfessionStep::buildQuestion() {
    using namespace OnboardingPalette;
    const ProfessionFlow::Question question = flow_->question();
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("question"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(backHeader(page));
    column->addStretch(1);
    auto* title = makeOnboardingLabel(question.title, FontWeight::Bold, 22, textPrimary(), page);
    title->setObjectName(QStringLiteral("title"));
    markHeading(title);
    column->addWidget(title);
    column->addSpacing(4);
    column->addWidget(
        makeOnboardingLabel(question.subtitle, FontWeight::Medium, 13, textSecondary(), page));
    column->addSpacing(16);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(32, 0, 32, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (qsizetype i = 0; i < question.options.size(); ++i) {
        const ChoiceOption& option = question.options[i];
        auto* card = new ProfessionCard(option.icon, option.title, QString(), page);
        card->setObjectName(QStringLiteral("card:") + option.id);
        // Each card toggles only its own id in the shown screen's answer list. refreshCards right
        // after keeps the painted state and Continue in step.
        connect(card, &QAbstractButton::toggled, flow_, [this, id = option.id] {
            flow_->toggleOption(id);
            refreshCards();
        });
        grid->addWidget(card, int(i / 2), int(i % 2));
        cards_ << card;
        cardIds_ << option.id;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    column->addStretch(1);
    continue_ = new PillButton(QStringLiteral("Continue"), false, page);
    continue_->setObjectName(QStringLiteral("continue"));
    connect(continue_, &QAbstractButton::clicked, flow_, &ProfessionFlow::continueQuestion);
    column->addWidget(continue_, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* skip =
        new TextButton(QStringLiteral("Skip"), FontWeight::Medium, 13, textSecondary(), page);
    skip->setObjectName(QStringLiteral("skip"));
    connect(skip, &QAbstractButton::clicked, flow_, &ProfessionFlow::skipQuestion);
    column->addWidget(skip, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    return page;
}

// Builds the closing screen: a two-card mode switch, a preview of the example sentence in the mode
// on show, a hint on where to switch later, and Got it. Leaving from here does not change the
// stored dictation mode.
QWidget* ProfessionStep::buildModes() {
    using namespace OnboardingPalette;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("modes"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(backHeader(page));
    column->addStretch(1);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("Two modes. One app."),
                                                    FontWeight::Bold, 24, textPrimary(), page)));
    column->addSpacing(20);

    // The two mode cards share one rounded tray.
    auto* tray = new CardFrame(12, bgCard(), cardBorder(), 1, page);
    markGroup(tray, QStringLiteral("Mode"));
    auto* trayRow = new QHBoxLayout(tray);
    trayRow->setContentsMargins(3, 3, 3, 3);
    trayRow->setSpacing(0);
    auto* professional =
        new ModeCard(QStringLiteral("briefcase.fill"), QStringLiteral("Professional"), tray);
    professional->setObjectName(QStringLiteral("professionalMode"));
    auto* personal = new ModeCard(QStringLiteral("house.fill"), QStringLiteral("Personal"), tray);
    personal->setObjectName(QStringLiteral("personalMode"));
    trayRow->addWidget(professional, 1);
    trayRow->addWidget(personal, 1);
    // One stop of the Tab key; the arrows show the other mode.
    makeChoiceGroup({professional, personal});
    column->addWidget(inset(tray, 60, page));
    column->addSpacing(20);

    // The preview: the sentence as said, and as it comes out in the mode on show.
    const ModeExample example = flow_->example();
    auto* panel = new CardFrame(12, bgCard(), cardBorder(), 1, page);
    panel->setObjectName(QStringLiteral("preview"));
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(16, 16, 16, 16);
    panelColumn->setSpacing(12);
    auto* spokenRow = new QHBoxLayout();
    spokenRow->setSpacing(8);
    spokenRow->addWidget(new SymbolView(QStringLiteral("mic.fill"), 11, textTertiary(), panel), 0,
                         Qt::AlignVCenter);
    auto* spoken = makeOnboardingLabel(QStringLiteral("You say: \"%1\"").arg(example.spoken),
                                       FontWeight::Medium, 12, textSecondary(), panel,
                                       Qt::AlignLeft | Qt::AlignVCenter);
    spoken->setObjectName(QStringLiteral("spoken"));
    QFont italic = spoken->font();
    italic.setItalic(true);
    spoken->setFont(italic);
    spokenRow->addWidget(spoken, 1);
    panelColumn->addLayout(spokenRow);
    auto* outputColumn = new QVBoxLayout();
    outputColumn->setSpacing(6);
    auto* outputLabel = makeOnboardingLabel(QString(), FontWeight::DemiBold, 11, accent(), panel,
                                            Qt::AlignLeft | Qt::AlignTop);
    outputLabel->setObjectName(QStringLiteral("outputLabel"));
    outputColumn->addWidget(outputLabel);
    auto* box = new CardFrame(8, Qt::white, withAlpha(accent(), 0.2), 1, panel);
    auto* boxLayout = new QGridLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    auto* output = makeOnboardingLabel(QString(), FontWeight::Medium, 14, textPrimary(), box,
                                       Qt::AlignLeft | Qt::AlignTop);
    output->setObjectName(QStringLiteral("output"));
    boxLayout->addWidget(output, 0, 0);
    // The other mode's output lies hidden in the same place, keeping its
    // room: the box is as tall as the taller of the two, so a switch of mode
    // moves nothing on the screen and the mode cards stay under the pointer.
    auto* otherOutput = makeOnboardingLabel(QString(), FontWeight::Medium, 14, textPrimary(), box,
                                            Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy keepRoom = otherOutput->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    otherOutput->setSizePolicy(keepRoom);
    otherOutput->hide();
    boxLayout->addWidget(otherOutput, 0, 0);
    outputColumn->addWidget(box);
    panelColumn->addLayout(outputColumn);
    column->addWidget(inset(panel, 36, page));
    column->addSpacing(16);

    // Where the mode is switched later.
    auto* hint = new CardFrame(10, withAlpha(accent(), 0.06), withAlpha(accent(), 0.15), 1, page);
    hint->setObjectName(QStringLiteral("menuBarHint"));
    auto* hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(12, 12, 12, 12);
    hintRow->setSpacing(10);
    // Without a tray, the mode is switched under Settings in the home window.
    hintRow->addWidget(
        new SymbolView(desktopShowsTray() ? QStringLiteral("menubar.arrow.up.rectangle")
                                          : QStringLiteral("gearshape.fill"),
                       18, accent(), hint),
        0, Qt::AlignVCenter);
    auto* hintTexts = new QVBoxLayout();
    hintTexts->setSpacing(2);
    hintTexts->addWidget(makeOnboardingLabel(
        trayOrHomeWindow(QStringLiteral("Switch from the menu bar")), FontWeight::DemiBold, 13,
        textPrimary(), hint, Qt::AlignLeft | Qt::AlignVCenter));
    hintTexts->addWidget(makeOnboardingLabel(
        trayOrHomeWindow(
            QStringLiteral("Click the Tandril icon in your menu bar to toggle anytime")),
        FontWeight::Medium, 11, textSecondary(), hint, Qt::AlignLeft | Qt::AlignVCenter));
    hintRow->addLayout(hintTexts, 1);
    column->addWidget(inset(hint, 36, page));
    column->addStretch(1);

    auto* gotIt = new PillButton(QStringLiteral("Got it"), true, page);
    gotIt->setObjectName(QStringLiteral("gotIt"));
    connect(gotIt, &QAbstractButton::clicked, flow_, &ProfessionFlow::gotIt);
    column->addWidget(gotIt, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    // Brings every mode-dependent widget in line with the flow's preview mode: the card states,
    // the label text and colour, the shown output, the hidden output that only reserves space, and
    // the box border.
    const auto show = [this, professional, personal, outputLabel, output, otherOutput, box,
                       example] {
        const bool work = flow_->previewMode() == kWork;
        professional->setShown(work);
        personal->setShown(!work);
        outputLabel->setText(work ? QStringLiteral("Professional output:")
                                  : QStringLiteral("Personal output:"));
        setLabelColor(outputLabel,
                      work ? OnboardingPalette::accent() : OnboardingPalette::textTertiary());
        output->setText(work ? example.professional : example.personal);
        otherOutput->setText(work ? example.personal : example.professional);
        box->setColors(Qt::white, work ? withAlpha(OnboardingPalette::accent(), 0.2)
                                       : OnboardingPalette::cardBorder());
    };
    // Run once so the page opens matching the flow's current preview mode.
    show();
    // Each card sets its own mode; setPreviewMode ignores a repeat, so only a real change fires
    // previewModeChanged.
    connect(professional, &QAbstractButton::toggled, flow_,
            [this] { flow_->setPreviewMode(kWork); });
    connect(personal, &QAbstractButton::toggled, flow_,
            [this] { flow_->setPreviewMode(kPersonal); });
    // Fades out a picture of the panel as it was, then fills in the new texts beneath it. The
    // connection belongs to panel, so it goes away with this page.
    connect(flow_, &ProfessionFlow::previewModeChanged, panel, [panel, show] {
        fadeOutPictureOf(panel, Transition::easeInOut(200));
        show();
    });
    // Tapping the mode already on show changes nothing.
    connect(professional, &QAbstractButton::clicked, panel, show);
    connect(personal, &QAbstractButton::clicked, panel, show);
    return page;
}

// Returns a widget without a parent; whoever places it in the onboarding takes ownership.
QWidget* makeProfessionStep(OnboardingState& state) {
    return new ProfessionStep(state);
}

}  // namespace pralo
