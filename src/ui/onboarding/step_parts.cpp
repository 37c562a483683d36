/*
 * Shared building blocks for the onboarding steps: helpers that discard a recording and its chunk
 * files, lay out step columns and title/text pairs, and reword tip texts for the running desktop
 * (tray or not, toggle-style trigger, Wayland without key pressing). It also paints a capsule
 * button and a switch whose knob is animated through a property. Outcome lines hide while empty
 * and are announced when their text changes. ChordOffer explains how to get a shortcut that starts
 * dictation and can add one: follow() calls refresh() to reword the offer from the desktop's
 * shortcut addition state, then decides whether the whole offer shows.
 */
#include "ui/onboarding/step_parts.h"

#include <functional>

#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/platform_words.h"
#include "core/service_urls.h"
#include "platform/desktop_shortcuts.h"
#include "speech/audio_recorder.h"
#include "surfaces/accessible_role.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_services.h"

namespace pralo {

void deleteChunkFiles(const QStringList& files) {
    for (const QString& file : files) QFile::remove(file);
}

// Does nothing for an empty pointer. Ownership moves out of the caller's pointer before stopping,
// so the caller holds null from here on. stopRecording's returned chunk files are then deleted.
void dropRecording(std::unique_ptr<AudioRecorder>& recorder) {
    if (!recorder) return;
    std::unique_ptr<AudioRecorder> running = std::move(recorder);
    deleteChunkFiles(running->stopRecording());
}

QVBoxLayout* stepColumn(QWidget* step) {
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

QVBoxLayout* titleAndText(QWidget* parent, const QString& title, double titleSize,
                          const QString& text, double textSize, int spacing) {
    using namespace OnboardingPalette;
    auto* column = new QVBoxLayout();
    column->setSpacing(spacing);
    const Qt::Alignment leading = Qt::AlignLeft | Qt::AlignTop;
    column->addWidget(makeOnboardingLabel(title, FontWeight::DemiBold, titleSize, textPrimary(),
                                          parent, leading));
    column->addWidget(
        makeOnboardingLabel(text, FontWeight::Medium, textSize, textSecondary(), parent, leading));
    return column;
}

bool desktopShowsTray() {
    // With no trayAvailable function set, a tray is assumed.
    const std::function<bool()>& trayAvailable = OnboardingServices::shared().trayAvailable;
    return !trayAvailable || trayAvailable();
}

// Without a tray, texts in the table are swapped for home-window wording as written; any other
// text falls back to forThisPlatform.
QString trayOrHomeWindow(const QString& text) {
    if (desktopShowsTray()) return forThisPlatform(text);
    // Every onboarding text that points to the tray icon, as it reads without one.
    static const QHash<QString, QString> withoutTray = {
        {QStringLiteral("Switch from the menu bar"), QStringLiteral("Switch in the home window")},
        {QStringLiteral("Click the Tandril icon in your menu bar to toggle anytime"),
         QStringLiteral("Open Settings in Tandril's home window to switch anytime")},
        {QStringLiteral("Look for the waveform icon"), QStringLiteral("Use the home window")},
        {QStringLiteral("Click it in your menu bar to change settings anytime"),
         QStringLiteral("Change settings anytime in Tandril's home window")},
        {QStringLiteral("Check History in the menu bar to find and reuse text from earlier "
                        "sessions"),
         QStringLiteral("Check History in Tandril's home window to find and reuse text from "
                        "earlier sessions")},
    };
    return withoutTray.value(text, forThisPlatform(text));
}

// When the trigger toggles, hold-and-release wording is swapped for press-twice wording;
// otherwise, and for texts outside the table, the text is returned unchanged apart from the
// Wayland case below.
QString tipForThisDesktop(const QString& text) {
    const OnboardingServices& services = OnboardingServices::shared();
    // With no sessionKeys provider, default SessionKeys are used.
    const SessionKeys keys = services.sessionKeys ? services.sessionKeys() : SessionKeys();
    if (keys.toggles()) {
        // Named as every step names the trigger.
        static const QHash<QString, QString> pressed = {
            {QStringLiteral("Hold, speak, release"), QStringLiteral("Press, speak, press again")},
            {QStringLiteral("Keep the key pressed while talking \u2014 text appears when you let "
                            "go"),
             QStringLiteral("Press %1 to start and again when done \u2014 text appears then")},
            {QStringLiteral("Hold the key and speak your update \u2014 Tandril formats it "
                            "cleanly for Slack or your standup tool"),
             QStringLiteral("Press %1 and speak your update \u2014 Tandril formats it cleanly "
                            "for Slack or your standup tool")},
            {QStringLiteral("Hold the key during design critiques to capture feedback in real "
                            "time"),
             QStringLiteral("Press %1 during design critiques to capture feedback in real time")},
        };
        if (const auto it = pressed.constFind(text); it != pressed.cend()) {
            // With no chord bound, the step offers one below its tips.
            const QString trigger = stepShowsChord(keys) ? sessionTriggerName(keys)
                                                         : QStringLiteral("the shortcut below");
            // Only entries with %1 get the trigger name; "Hold, speak, release" maps to "Press,
            // speak, press again" with nothing filled in.
            return it->contains(QStringLiteral("%1")) ? it->arg(trigger) : *it;
        }
    }
    // On Wayland without key pressing the text is left on the clipboard, so this one tip is
    // reworded to say so.
    if (keys.isWayland() && !keys.pressesKeys() &&
        text == QStringLiteral("Email, notes, chat \u2014 Tandril types wherever your cursor is")) {
        return QStringLiteral(
            "Email, notes, chat \u2014 the text waits on the clipboard: press Ctrl+V where your "
            "cursor is");
    }
    return text;
}

QLabel* makeHelpLine(QWidget* parent) {
    // Returns nullptr when no support address is set (blank after trimming); callers must allow
    // for a missing help line.
    const QString address = deploymentSetting(DeploymentSetting::SupportEmail).trimmed();
    if (address.isEmpty()) return nullptr;
    using namespace OnboardingPalette;
    // The address is HTML-escaped because the label renders rich text; it can be selected with the
    // mouse but opens no link.
    const QString html = QStringLiteral(
                             "<span style=\"color:%1\">Do you need help? Reach out here: </span>"
                             "<span style=\"color:%2; font-weight:600\">%3</span>")
                             .arg(textSecondary().name(QColor::HexArgb),
                                  accent().name(QColor::HexArgb), address.toHtmlEscaped());
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("helpLine"));
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setFont(onboardingFont(FontWeight::Medium, 12));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setOpenExternalLinks(false);
    return label;
}

CapsuleButton::CapsuleButton(const QString& title, QWidget* parent) : PaintedButton(parent) {
    setText(title);
    setFont(onboardingFont(FontWeight::Medium, 13));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Text width plus 16 px each side, line height plus 8 px above and below: text 80 px wide and 16
// px tall gives 112 x 32.
QSize CapsuleButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 16};
}

// A pill with radius half its height, filled with 5% accent, or 10% while hovered; the focus ring
// goes over the fill and under the text, and the text dims to 60% while pressed.
void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = OnboardingPalette::accent();
    painter.setPen(Qt::NoPen);
    const QColor fill = withAlpha(accent, hovering_ ? 0.1 : 0.05);
    painter.setBrush(fill);
    const QRectF r = QRectF(rect());
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    drawFocusRing(painter, r, r.height() / 2, fill);
    painter.setPen(accent);
    painter.setFont(font());
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    painter.drawText(r, Qt::AlignCenter, text());
}

// Tracks hovering only to choose the fill in paintEvent.
void CapsuleButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CapsuleButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Swaps in a new KeyCapView with the new name in the old cap's layout slot, copying its object
// name, visibility and pressed state, and points the caller's pointer at it. Does nothing when the
// name already matches.
void renameKeyCap(KeyCapView*& key, const QString& name, int width, int height, double fontSize,
                  QLayout* layout) {
    if (key->label() == name) return;
    auto* fresh = new KeyCapView(name, width, height, fontSize, key->parentWidget());
    fresh->setObjectName(key->objectName());
    fresh->setVisible(key->isVisibleTo(key->parentWidget()));
    // replaceWidget hands back the layout item that held the old cap; that item is deleted here,
    // the old widget below.
    delete layout->replaceWidget(key, fresh);
    // Pressed state is read from the old cap, so this must run before it is deleted.
    fresh->setPressed(key->isPressed());
    delete key;
    key = fresh;
}

// A hold-style trigger always shows its chord; a toggle shows it only when bound.
bool stepShowsChord(const SessionKeys& keys) {
    return !keys.toggles() || triggerBound(keys);
}

// Marked as a notification and hidden until sayOutcome gives it text.
void makeOutcomeLine(QLabel* line) {
    markNotification(line);
    line->hide();
}

void sayOutcome(QLabel* line, const QString& text) {
    const bool wasShown = line->isVisibleTo(line->parentWidget());
    // Returns early when both text and visibility already match; empty text means hidden.
    if (text == line->text() && wasShown == !text.isEmpty()) return;
    line->setText(text);
    if (text.isEmpty()) {
        line->hide();
        return;
    }
    // Told as it shows, and anew when it changes.
    line->show();
    // show() on an already visible label changes nothing, so a changed text is announced
    // explicitly.
    if (wasShown) tellShown(line);
}

// need_ finishes every sentence of the offer, in the slot the texts leave for it.
ChordOffer::ChordOffer(const QString& need, QWidget* parent) : QWidget(parent), need_(need) {
    setObjectName(QStringLiteral("chordOffer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(44, 0, 44, 0);
    column->setSpacing(10);
    line_ = makeOnboardingLabel(QString(), FontWeight::Medium, 13, OnboardingPalette::textPrimary(),
                                this);
    line_->setObjectName(QStringLiteral("chordOfferText"));
    column->addWidget(line_);
    outcome_ = makeOnboardingLabel(QString(), FontWeight::Medium, 13, OnboardingPalette::accent(),
                                   this);
    outcome_->setObjectName(QStringLiteral("chordOfferOutcome"));
    makeOutcomeLine(outcome_);
    column->addWidget(outcome_);
    add_ = new CapsuleButton(QStringLiteral("Add Shortcuts"), this);
    add_->setObjectName(QStringLiteral("chordOfferAdd"));
    add_->setAccessibleName(QStringLiteral("Add Shortcuts"));
    column->addWidget(add_, 0, Qt::AlignHCenter);
    // Without a DesktopShortcuts instance the click does nothing.
    connect(add_, &QAbstractButton::clicked, this, [this] {
        DesktopShortcuts* shortcuts = DesktopShortcuts::shared();
        if (!shortcuts) return;
        // The desktop announces what it bound and the step follows; what
        // could not be added is said here from then on.
        addition_.add(*shortcuts, keys_);
        follow(currentSessionKeys());
    });
}

// The offer shows while the step shows no chord, and stays while an outcome is on show, even after
// a chord becomes bound.
void ChordOffer::follow(const SessionKeys& keys) {
    refresh(keys);
    setVisible(!stepShowsChord(keys) || outcome_->isVisibleTo(this));
}

void ChordOffer::refresh(const SessionKeys& keys) {
    keys_ = keys;
    const DesktopShortcuts* shortcuts = DesktopShortcuts::shared();
    const QString outcome = addition_.text(shortcuts);
    const bool pending = addition_.pending(shortcuts);
    const bool failed = addition_.failed(shortcuts);
    // Adding needs desktop support, a DesktopShortcuts instance and no outcome yet, so after one
    // attempt the button stays hidden.
    const bool canAdd = keys.canAddShortcuts && shortcuts && outcome.isEmpty();
    // What the click added, once the desktop's settings kept it.
    sayOutcome(outcome_, pending || failed ? QString() : outcome);
    if (!outcome.isEmpty() && !failed) {
        // Under way, said in place of the offer.
        line_->setText(pending ? outcome : QString());
        line_->setVisible(pending);
        add_->hide();
        return;
    }
    line_->show();
    const QString command = toggleDictationCommand(keys.program);
    // Cases in order: offer to add; failure text plus manual binding; manual binding when unbound;
    // otherwise a bound-by-hand key is assumed.
    if (canAdd) {
        line_->setText(QStringLiteral("No shortcut starts Tandril yet: add one %1.").arg(need_));
    } else if (failed) {
        // Refused: bound by hand instead.
        line_->setText(outcome + QStringLiteral(" Bind \u201C%1\u201D to a key in %2 %3.")
                                     .arg(command, customShortcutPlace(keys.desktop), need_));
    } else if (triggerUnbound(keys)) {
        line_->setText(
            QStringLiteral("No shortcut starts Tandril yet: bind \u201C%1\u201D to a key "
                           "in %2 %3.")
                .arg(command, customShortcutPlace(keys.desktop), need_));
    } else {
        // A key the user bound by hand is not seen from here.
        line_->setText(QStringLiteral("Press the key you bound to \u201C%1\u201D %3, or bind one "
                                      "in %2.")
                           .arg(command, customShortcutPlace(keys.desktop), need_));
    }
    add_->setVisible(canAdd);
}

// Whichever line is visible speaks for the offer, line_ first.
QString ChordOffer::text() const {
    return line_->isVisibleTo(this) ? line_->text() : outcome_->text();
}

SwitchControl::SwitchControl(QWidget* parent) : PaintedButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The knob slides between 0 (off) and 1 (on) over 200 ms with ease-in-out.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        animateProperty(this, "knob", on ? 1.0 : 0.0, Transition::easeInOut(200));
    });
}

void SwitchControl::setKnob(qreal knob) {
    knob_ = knob;
    update();
}

void SwitchControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // The track blends from translucent grey at knob 0 to accent at knob 1.
    painter.setBrush(mixColors(QColor(0, 0, 0, 40), OnboardingPalette::accent(), knob_));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // Knob diameter is track height minus 4, travelling from 2 px inside the left edge to 2 px
    // inside the right: a 40 x 24 widget gives track 39 x 23, d = 19, travel 16, so at knob 0.5 x
    // = 0.5 + 2 + 8 = 10.5.
    const qreal d = track.height() - 4;
    const qreal x = track.left() + 2 + (track.width() - 4 - d) * knob_;
    // A faint circle 0.6 px lower than the white knob serves as its shadow.
    painter.setBrush(QColor(0, 0, 0, 30));
    painter.drawEllipse(QRectF(x, track.top() + 2.6, d, d));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, d, d));
    drawFocusRing(painter, QRectF(rect()), height() / 2.0,
                  mixColors(QColor(0, 0, 0, 40), OnboardingPalette::accent(), knob_));
}

}  // namespace pralo
