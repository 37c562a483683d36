/*
 * Builds the microphone-mode onboarding step: a Back header, a heading, a two-sided diagram joined
 * by a plus marker, one card for each entry of micModeBenefits(), a card holding a switch for an
 * external microphone, and Continue. The switch is the only choice the step holds. Continue turns
 * it into Config::micMode ("airpods" when on, "studio" when off), saves the settings, posts
 * MicModeChanged and moves the onboarding to step 5. Back moves to step 3 and changes no setting,
 * and both moves use a 200 ms ease-in-out. Each widget built here has a Qt parent and is freed
 * with the step.
 */
#include "ui/onboarding/mic_mode_step.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/platform_words.h"
#include "surfaces/symbols.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/onboarding/step_parts.h"

namespace pralo {

namespace {

// Strings that name the device or the app pass through here: the literal is decoded as UTF-8 and
// handed to forThisPlatform. Strings built with QStringLiteral skip this step.
QString text(const char* words) {
    return forThisPlatform(QString::fromUtf8(words));
}

// A symbol on a tinted disc, with an optional small badge up and to the right.
class DiagramDisc : public QWidget {
public:
    // One side of the diagram: a 64-pixel tinted disc with its symbol, and a green note badge when
    // musicBadge is set.
    DiagramDisc(const QString& symbol, const QColor& color, double tint, bool musicBadge,
                QWidget* parent)
        : QWidget(parent), symbol_(symbol), color_(color), tint_(tint), badge_(musicBadge) {
        // The widget is 96 x 80, so the disc's centre is at (48, 40). The badge centre is then at
        // (70, 18), and with radius 9 its right edge reaches 79 and its top edge 9, both inside
        // the widget.
        setFixedSize(64 + 32, 64 + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        painter.setPen(Qt::NoPen);
        // Only the disc is tinted, at alpha `tint` (0.12 or 0.1 in this file), while the symbol is
        // drawn over it in the full colour.
        painter.setBrush(withAlpha(color_, tint_));
        painter.drawEllipse(centre, 32, 32);
        const qreal dpr = devicePixelRatioF();
        // The 28-pixel symbol is placed at the centre minus 14 on each axis, which centres it on
        // the disc.
        painter.drawPixmap(QPointF(centre.x() - 14, centre.y() - 14),
                           symbolPixmap(symbol_, color_, 28, dpr));
        if (!badge_) return;
        const QPointF badge(centre.x() + 22, centre.y() - 22);
        painter.setBrush(OnboardingPalette::green());
        painter.drawEllipse(badge, 9, 9);
        // The 10-pixel note is offset by 5, half its size, to centre it on the badge.
        painter.drawPixmap(QPointF(badge.x() - 5, badge.y() - 5),
                           symbolPixmap(QStringLiteral("music.note"), Qt::white, 10, dpr));
    }

private:
    QString symbol_;
    QColor color_;
    double tint_;
    bool badge_;
};

// The "+" between the two sides of the diagram.
class PlusMarker : public QWidget {
public:
    explicit PlusMarker(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(OnboardingPalette::cardBorder(), 1));
        painter.setBrush(OnboardingPalette::bgCard());
        // The circle is inset by half a pixel and is 27 wide, so the 1-pixel border stays inside
        // the 28 x 28 widget.
        painter.drawEllipse(QRectF(0.5, 0.5, 27, 27));
        // The 12-pixel plus sits at (8, 8), which centres it: (28 - 12) / 2 = 8.
        painter.drawPixmap(QPointF(8, 8),
                           symbolPixmap(QStringLiteral("plus"), OnboardingPalette::textSecondary(),
                                        12, devicePixelRatioF()));
    }
};

// Stacks a disc, a name and a caption 6 px apart with no margins. The caller gives each side
// stretch 1, so the two sides split the row equally around the plus.
QWidget* diagramSide(const QString& symbol, const QColor& color, double tint, bool badge,
                     const QString& name, const QString& caption, QWidget* parent) {
    using namespace OnboardingPalette;
    auto* side = new QWidget(parent);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new DiagramDisc(symbol, color, tint, badge, side), 0, Qt::AlignHCenter);
    column->addWidget(makeOnboardingLabel(name, FontWeight::DemiBold, 11, textPrimary(), side));
    column->addWidget(makeOnboardingLabel(caption, FontWeight::Medium, 10, textSecondary(), side));
    return side;
}

// Builds one benefit card. A 32 x 32 box tinted with the benefit's colour at 12 % holds its
// 15-pixel symbol, and the title (13 px) and text (11 px) come from titleAndText. The box is
// aligned to the top, so a text that wraps grows downward without moving the icon, and the text
// column takes stretch 1.
QWidget* benefitRow(const MicModeBenefit& benefit, QWidget* parent) {
    using namespace OnboardingPalette;
    auto* card = new CardFrame(10, bgCard(), cardBorder(), 1, parent);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* box = new CardFrame(8, withAlpha(benefit.color, 0.12), Qt::transparent, 0, card);
    box->setFixedSize(32, 32);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new SymbolView(benefit.symbol, 15, benefit.color, box);
    symbol->setFixedSize(16, 16);
    boxLayout->addWidget(symbol, 0, Qt::AlignCenter);
    row->addWidget(box, 0, Qt::AlignTop);
    row->addLayout(titleAndText(card, benefit.title, 13, benefit.text, 11, 2), 1);
    return card;
}

// Wraps a widget in a horizontal layout with `side` pixels of margin on the left and right. The
// returned layout is added to the caller's layout, which then owns it.
QHBoxLayout* inset(QWidget* widget, int side) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(side, 0, side, 0);
    layout->addWidget(widget);
    return layout;
}

}  // namespace

// The list is a function-local static: it is built on the first call and the same list is returned
// on every later call. Its colours are read from the palette at that first call.
const QList<MicModeBenefit>& micModeBenefits() {
    using namespace OnboardingPalette;
    static const QList<MicModeBenefit> benefits = {
        {QStringLiteral("music.note"), teal(), QStringLiteral("Your music keeps playing"),
         text("Even with AirPods on, Tandril won't interrupt audio.")},
        {QStringLiteral("waveform.badge.mic"), accent(), QStringLiteral("Much higher accuracy"),
         QStringLiteral("48 kHz captures speech better than Bluetooth's 16 kHz.")},
        {QStringLiteral("bolt.fill"), rgba(0.95, 0.55, 0.20), QStringLiteral("Instant response"),
         QStringLiteral("No Bluetooth handshake delay before your words appear.")},
    };
    return benefits;
}

// Widgets are added top to bottom, separated by fixed pixel gaps. The one addStretch(1), before
// Continue, takes the spare height, which keeps Continue and its note at the bottom. The object
// names "back", "micDiagram", "externalMic" and "continue" let each control be found with
// findChild.
MicModeStep::MicModeStep(OnboardingState& state, QWidget* parent) : QWidget(parent), state_(state) {
    using namespace OnboardingPalette;
    QVBoxLayout* column = stepColumn(this);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 12, 0, 0);
    auto* back =
        new TextButton(QStringLiteral("Back"), FontWeight::Medium, 13, textSecondary(), this);
    back->setObjectName(QStringLiteral("back"));
    back->setLeadingSymbol(QStringLiteral("chevron.left"), 12, 4);
    header->addWidget(back);
    header->addStretch(1);
    column->addLayout(header);
    column->addSpacing(12);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("Your mic setup"),
                                                    FontWeight::Bold, 28, textPrimary(), this)));
    column->addSpacing(8);
    column->addWidget(makeOnboardingLabel(text("Tandril uses your MacBook's built-in mic.\nHere's "
                                               "why."),
                                          FontWeight::Medium, 14, textSecondary(), this));
    column->addSpacing(28);

    auto* diagram = new QWidget(this);
    diagram->setObjectName(QStringLiteral("micDiagram"));
    auto* diagramRow = new QHBoxLayout(diagram);
    diagramRow->setContentsMargins(0, 0, 0, 0);
    diagramRow->setSpacing(0);
    diagramRow->addWidget(
        diagramSide(QStringLiteral("laptopcomputer"), teal(), 0.12, false, text("Mac mic"),
                    QStringLiteral("records your voice"), diagram),
        1);
    diagramRow->addWidget(new PlusMarker(diagram), 0, Qt::AlignVCenter);
    diagramRow->addWidget(
        diagramSide(QStringLiteral("airpodspro"), accent(), 0.1, true, text("AirPods"),
                    QStringLiteral("keep playing music"), diagram),
        1);
    column->addLayout(inset(diagram, 24));
    column->addSpacing(22);

    auto* benefits = new QVBoxLayout();
    benefits->setContentsMargins(24, 0, 24, 0);
    benefits->setSpacing(10);
    for (const MicModeBenefit& benefit : micModeBenefits()) {
        benefits->addWidget(benefitRow(benefit, this));
    }
    column->addLayout(benefits);
    column->addSpacing(18);

    auto* card = new CardFrame(12, bgCard(), cardBorder(), 1, this);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(14, 12, 14, 12);
    cardRow->setSpacing(12);
    auto* headset = new SymbolView(QStringLiteral("airpodspro"), 16, textSecondary(), card);
    headset->setFixedSize(28, 18);
    cardRow->addWidget(headset, 0, Qt::AlignVCenter);
    cardRow->addLayout(
        titleAndText(card, text("Use my AirPods / external mic instead"), 13,
                     text("Pauses music while recording. Only pick this if you can't use the "
                          "MacBook mic."),
                     11, 2),
        1);
    // The switch starts in SwitchControl's own initial state. If the user never touches it, that
    // state decides which mode Continue saves.
    switch_ = new SwitchControl(card);
    switch_->setObjectName(QStringLiteral("externalMic"));
    // The switch is given no visible text here, so its accessible name repeats the card's title.
    switch_->setAccessibleName(text("Use my AirPods / external mic instead"));
    cardRow->addWidget(switch_, 0, Qt::AlignVCenter);
    column->addLayout(inset(card, 24));

    column->addStretch(1);
    auto* next = new PillButton(QStringLiteral("Continue"), true, this);
    next->setObjectName(QStringLiteral("continue"));
    column->addWidget(next, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(makeOnboardingLabel(QStringLiteral("Change this anytime in Settings"),
                                          FontWeight::Medium, 11, textTertiary(), this));
    column->addSpacing(24);

    connect(back, &QAbstractButton::clicked, this, &MicModeStep::back);
    connect(next, &QAbstractButton::clicked, this, &MicModeStep::saveAndContinue);
}

bool MicModeStep::useExternalMic() const {
    return switch_->isChecked();
}

void MicModeStep::setUseExternalMic(bool external) {
    switch_->setChecked(external);
}

void MicModeStep::saveAndContinue() {
    Config& config = Config::shared();
    // The mode is assigned and saved before MicModeChanged is posted, so a listener that reads the
    // configuration on the notification finds the new value.
    config.micMode = useExternalMic() ? QStringLiteral("airpods") : QStringLiteral("studio");
    config.save();
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::MicModeChanged));
    setOnboardingStep(state_, 5, Transition::easeInOut(200));
}

void MicModeStep::back() {
    // Only the step changes; the switch position is not written to the configuration.
    setOnboardingStep(state_, 3, Transition::easeInOut(200));
}

// The step is created without a parent, so whoever installs it takes ownership.
QWidget* makeMicModeStep(OnboardingState& state) {
    return new MicModeStep(state);
}

}  // namespace pralo
