/*
 * Runs the welcome step's looping dictation demo. WelcomeDemo is a chain of one-shot timers that
 * walks each sample through numbered phases (1, 2 listening, 3 typing), then clears it and moves
 * to the next sample, emitting changed() at each step. WelcomeStep connects changed() to
 * refresh(), which copies the demo's state into three painted widgets: DemoLine (typed text with a
 * cursor, or swinging bars while listening), DemoAppRow (a cross-fading application name and icon)
 * and DemoKey (a key cap that turns red while held). The demo starts on the step's first show, and
 * refresh() animates changes only after that.
 */
#include "ui/onboarding/welcome_step.h"

#include <cmath>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/config.h"
#include "core/session_keys.h"
#include "platform/desktop_shortcuts.h"
#include "surfaces/accessible_role.h"
#include "surfaces/hotkey_display_names.h"
#include "surfaces/style.h"
#include "surfaces/symbols.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_state.h"

namespace pralo {

using namespace std::chrono_literals;

// Each entry holds a sentence, an application name, an identifier for its icon lookup, a symbol
// name and a colour. WelcomeDemo reads this list modulo its size, so its index can keep growing.
const QList<WelcomeDemoEntry>& welcomeDemos() {
    // clang-format off
    static const QList<WelcomeDemoEntry> demos = {
        {QStringLiteral("Hey can we move standup to 3?"), QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("number.square.fill"), rgba(0.44, 0.19, 0.56)},
        {QStringLiteral("// TODO: refactor auth middleware"), QStringLiteral("VS Code"), QStringLiteral("com.microsoft.VSCode"), QStringLiteral("chevron.left.forwardslash.chevron.right"), rgba(0.2, 0.6, 0.86)},
        {QStringLiteral("I'll have the contract ready by Friday"), QStringLiteral("Gmail"), QStringLiteral("com.google.Chrome"), QStringLiteral("envelope.fill"), rgba(0.86, 0.26, 0.22)},
        {QStringLiteral("Pick up eggs, milk, and avocados"), QStringLiteral("iMessage"), QStringLiteral("com.apple.MobileSMS"), QStringLiteral("message.fill"), rgba(0.2, 0.78, 0.35)},
        {QStringLiteral("Meeting notes from sprint review"), QStringLiteral("Notion"), QStringLiteral("notion.id"), QStringLiteral("doc.text.fill"), rgba(0.2, 0.2, 0.2)},
        {QStringLiteral("Patient presents with chest pain"), QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"), QStringLiteral("note.text"), rgba(0.95, 0.77, 0.25)},
        {QStringLiteral("The defendant filed a motion to dismiss"), QStringLiteral("Google Docs"), QStringLiteral("com.google.Chrome"), QStringLiteral("doc.text.fill"), rgba(0.26, 0.52, 0.96)},
        {QStringLiteral("git commit -m fix login redirect"), QStringLiteral("Terminal"), QStringLiteral("com.apple.Terminal"), QStringLiteral("terminal.fill"), rgba(0.3, 0.3, 0.3)},
    };
    // clang-format on
    return demos;
}

namespace {

// The desktop files the same applications have on Linux (applications of
// the other platform alone have none and always show their symbol).
const QHash<QString, QStringList>& linuxDesktopIds() {
    // Candidate desktop-file names are tried in order. Identifiers without an entry get an empty
    // list from value(), so their row always draws the symbol.
    static const QHash<QString, QStringList> ids = {
        {QStringLiteral("com.tinyspeck.slackmacgap"),
         {QStringLiteral("slack"), QStringLiteral("com.slack.Slack")}},
        {QStringLiteral("com.microsoft.VSCode"),
         {QStringLiteral("code"), QStringLiteral("com.visualstudio.code"),
          QStringLiteral("code-oss"), QStringLiteral("codium"),
          QStringLiteral("com.vscodium.codium")}},
        {QStringLiteral("com.google.Chrome"),
         {QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome"),
          QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
          QStringLiteral("org.chromium.Chromium")}},
        {QStringLiteral("notion.id"),
         {QStringLiteral("notion-app"), QStringLiteral("notion-app-enhanced"),
          QStringLiteral("notion")}},
        {QStringLiteral("com.apple.Terminal"),
         {QStringLiteral("org.gnome.Terminal"), QStringLiteral("org.gnome.Console"),
          QStringLiteral("org.kde.konsole"), QStringLiteral("xfce4-terminal"),
          QStringLiteral("debian-uxterm"), QStringLiteral("xterm")}},
    };
    return ids;
}

// The Icon= entry of a desktop file's main group.
QString desktopFileIcon(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    // Group headers switch inEntry, so an Icon= key in any other group is skipped. The first match
    // in the main group wins.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QLatin1String("Icon="))) {
            // mid(5) drops the five characters of "Icon=". For example, "Icon= slack" gives
            // "slack".
            return line.mid(5).trimmed();
        }
    }
    // An unreadable file, or one without the key, gives an empty string, and the caller then tries
    // its next candidate.
    return {};
}

}  // namespace

QIcon installedDemoAppIcon(const QString& bundleId) {
    for (const QString& id : linuxDesktopIds().value(bundleId)) {
        const QString path =
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id + ".desktop");
        if (path.isEmpty()) continue;
        const QString icon = desktopFileIcon(path);
        if (icon.isEmpty()) continue;
        // An absolute path is used only if the file exists; otherwise the next desktop file is
        // tried.
        if (QFileInfo(icon).isAbsolute()) {
            if (QFileInfo::exists(icon)) return QIcon(icon);
            continue;
        }
        // A bare name goes to themeIcon and is used when the result is not null. A null icon
        // returned at the end makes DemoAppRow draw the symbol.
        const QIcon themed = themeIcon(icon);
        if (!themed.isNull()) return themed;
    }
    return {};
}

// ---------------------------------------------------------------------------
// WelcomeDemo

WelcomeDemo::WelcomeDemo(QObject* parent) : QObject(parent) {}

WelcomeDemo::~WelcomeDemo() {
    // Cancels both timers, so no callback that captured this object runs after it is gone.
    stop();
}

const WelcomeDemoEntry& WelcomeDemo::current() const {
    const auto& demos = welcomeDemos();
    // For example, an index of 9 over eight entries gives entry 1.
    return demos.at(sentenceIndex_ % demos.size());
}

QString WelcomeDemo::revealedText() const {
    return current().sentence.left(revealedChars_);
}

bool WelcomeDemo::isTyping() const {
    // Stays true until every character is revealed; refresh() uses it as the cursor's visibility.
    return revealedChars_ < current().sentence.size();
}

void WelcomeDemo::start() {
    // Stopping first means a restart never leaves two timer chains running.
    stop();
    beginCycle();
}

void WelcomeDemo::stop() {
    // pending_ holds the one scheduled step; only one is ever outstanding.
    if (pending_) TimeService::shared().cancel(*pending_);
    pending_.reset();
    stopReveal();
}

void WelcomeDemo::stopReveal() {
    if (revealTimer_) TimeService::shared().cancel(*revealTimer_);
    revealTimer_.reset();
}

void WelcomeDemo::schedule(TimeService::Duration delay, void (WelcomeDemo::*next)()) {
    pending_ = TimeService::shared().singleShot(delay, [this, next] {
        // Reset before calling next, because next schedules again and stores a new id in pending_;
        // resetting afterwards would lose that id.
        pending_.reset();
        (this->*next)();
    });
}

void WelcomeDemo::beginCycle() {
    // The first cycle is quicker: listening starts at once and text follows 800 ms later. Each
    // later cycle lasts 300 + 300 + 1500 + 2500 = 4600 ms, counting the pause set in clear().
    listenDelay_ = isFirstRun_ ? 0ms : 300ms;
    typeDelay_ = isFirstRun_ ? 800ms : 1500ms;
    phase_ = 1;
    emit changed();
    schedule(listenDelay_, &WelcomeDemo::listen);
}

void WelcomeDemo::listen() {
    phase_ = 2;
    emit changed();
    schedule(typeDelay_, &WelcomeDemo::type);
}

void WelcomeDemo::type() {
    phase_ = 3;
    showText_ = true;
    revealedChars_ = 0;
    emit changed();
    stopReveal();
    // Reveals one character per tick.
    revealTimer_ = TimeService::shared().repeating(kTick, [this] { tick(); });
    // The clear fires 2500 ms after typing starts, whether or not the reveal has finished; clear()
    // cancels the reveal.
    schedule(2500ms, &WelcomeDemo::clear);
}

void WelcomeDemo::tick() {
    if (revealedChars_ < current().sentence.size()) {
        ++revealedChars_;
        emit changed();
    } else {
        // With the whole sentence shown, the repeating timer cancels itself, and the text stays
        // until clear() runs.
        stopReveal();
    }
}

void WelcomeDemo::clear() {
    stopReveal();
    // From now on every cycle uses the longer delays.
    isFirstRun_ = false;
    showText_ = false;
    revealedChars_ = 0;
    emit changed();
    schedule(300ms, &WelcomeDemo::advance);
}

void WelcomeDemo::advance() {
    // Never wraps; current() applies the modulo.
    ++sentenceIndex_;
    beginCycle();
}

// ---------------------------------------------------------------------------
// DemoLine

namespace {
constexpr int kLineHeight = 32;
// Bar height at rest, and the seconds a bar takes for each half of its swing.
constexpr qreal kBarRest = 4;
constexpr qreal kSwingSeconds = 0.3;
}  // namespace

DemoLine::DemoLine(QWidget* parent) : QWidget(parent), swing_(new QVariantAnimation(this)) {
    setFixedHeight(kLineHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    swing_->setStartValue(0.0);
    swing_->setEndValue(1.0);
    // swing_ serves only as a clock: it runs 0 to 1 over 60 s and loops forever.
    swing_->setDuration(60000);
    swing_->setLoopCount(-1);
    connect(swing_, &QVariantAnimation::valueChanged, this, [this] {
        // Seconds since the clock started, growing past 60 s. For example, loop 2 at 15000 ms
        // gives 135 s.
        swingTime_ = swing_->currentLoop() * 60.0 + swing_->currentLoopTime() / 1000.0;
        update();
    });
}

void DemoLine::set(const QString& text, bool cursorVisible, bool showText, bool showBars) {
    // Only the text and cursor need a repaint here; the opacity setters repaint for themselves.
    const bool changed = text_ != text || cursorVisible_ != cursorVisible;
    text_ = text;
    cursorVisible_ = cursorVisible;
    // New targets are drawn only when the bars go from unwanted to wanted, so repeated calls
    // during listening don't make them jump. Each target lies in [8, 24).
    if (showBars && !barsWanted_) {
        // Each bar swings to a height of its own, new every time they come.
        for (double& target : barTargets_) {
            target = 8.0 + QRandomGenerator::global()->generateDouble() * 16.0;
        }
        swingTime_ = 0;
    }
    barsWanted_ = showBars;
    // Both layers fade over 250 ms towards 1 or 0.
    const Transition fade = Transition::easeInOut(250);
    animateProperty(this, "textOpacity", showText ? 1.0 : 0.0, fade);
    animateProperty(this, "barsOpacity", showBars ? 1.0 : 0.0, fade);
    updateSwing();
    if (changed) update();
}

void DemoLine::setTextOpacity(qreal opacity) {
    textOpacity_ = opacity;
    update();
}

void DemoLine::setBarsOpacity(qreal opacity) {
    barsOpacity_ = opacity;
    // Checking again here lets the clock stop only when a fade-out reaches 0, not at the moment
    // bars become unwanted.
    updateSwing();
    update();
}

bool DemoLine::areBarsSwinging() const {
    return swing_->state() == QAbstractAnimation::Running;
}

void DemoLine::updateSwing() {
    // Bars count as visible while wanted or while still fading out.
    const bool visible = barsWanted_ || barsOpacity_ > 0;
    if (visible && swing_->state() != QAbstractAnimation::Running) {
        swing_->start();
    } else if (!visible && swing_->state() == QAbstractAnimation::Running) {
        swing_->stop();
    }
}

void DemoLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (textOpacity_ > 0) {
        painter.setOpacity(textOpacity_);
        const QFont font = onboardingFont(FontWeight::Medium, 21);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const qreal textWidth = metrics.horizontalAdvance(text_);
        // Centres the text with 2 px left for the cursor. For example, width 400 and text 200 give
        // left 99, and the cursor spans 299–301.
        const qreal left = (width() - textWidth - 2) / 2;
        painter.setPen(OnboardingPalette::textPrimary());
        painter.drawText(QRectF(left, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text_);
        if (cursorVisible_) {
            // The cursor is 2 × 24 and vertically centred; at the fixed height of 32 its top sits
            // at 4.
            painter.fillRect(QRectF(left + textWidth, (height() - 24) / 2.0, 2, 24),
                             OnboardingPalette::accent());
        }
    }
    if (barsOpacity_ > 0) {
        painter.setOpacity(barsOpacity_);
        // Bars are 3 wide with gaps of 4, a pitch of 7, so the row is kBars × 7 − 4 wide.
        const qreal rowWidth = kBars * 3 + (kBars - 1) * 4;
        const qreal left = (width() - rowWidth) / 2;
        const QEasingCurve curve(QEasingCurve::InOutQuad);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(OnboardingPalette::accent(), 0.6));
        for (int i = 0; i < kBars; ++i) {
            // From its start (0.05 s later than its left neighbour) the bar
            // swings up over 0.3 s and back over 0.3 s, for ever.
            const qreal local = swingTime_ - i * 0.05;
            qreal h = kBarRest;
            // A bar whose start has not yet come stays at rest height 4.
            if (local > 0) {
                const qreal t = std::fmod(local, 2 * kSwingSeconds);
                // u rises 0→1 over the first 0.3 s and falls back over the next. For example, t =
                // 0.45 gives u = 0.5; InOutQuad(0.5) is 0.5, so a target of 20 gives h = 4 + 16 ×
                // 0.5 = 12.
                const qreal u = t < kSwingSeconds ? t / kSwingSeconds : 2 - t / kSwingSeconds;
                h = kBarRest + (barTargets_[i] - kBarRest) * curve.valueForProgress(u);
            }
            painter.drawRoundedRect(QRectF(left + i * 7, (height() - h) / 2, 3, h), 1.5, 1.5);
        }
    }
}

// ---------------------------------------------------------------------------
// DemoAppRow

DemoAppRow::DemoAppRow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(24);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DemoAppRow::setDemo(const WelcomeDemoEntry& demo, bool animated) {
    // Entries are compared by sentence alone. The very first call always passes, because current_
    // has no app name yet.
    if (demo.sentence == current_.sentence && !current_.app.isEmpty()) return;
    previous_ = current_;
    previousIcon_ = currentIcon_;
    current_ = demo;
    currentIcon_ = installedDemoAppIcon(demo.bundleId);
    // Cross-fades only when animated and there is an old row; fade_ is set to 0 first so the
    // animation starts from nothing. Otherwise fade jumps to 1 and only the new row shows.
    if (animated && !previous_.app.isEmpty()) {
        fade_ = 0;
        animateProperty(this, "fade", 1.0, Transition::easeInOut(300));
    } else {
        animateProperty(this, "fade", 1.0, Transition::none());
    }
    update();
}

void DemoAppRow::setFade(qreal fade) {
    fade_ = fade;
    update();
}

void DemoAppRow::drawRow(QPainter& painter, const WelcomeDemoEntry& demo, const QIcon& icon) {
    constexpr qreal kIcon = 22;
    const QFont font = onboardingFont(FontWeight::DemiBold, 14);
    const QFontMetricsF metrics(font);
    // The row (22 icon, 5 gap, name) is centred as a whole.
    const qreal rowWidth = kIcon + 5 + metrics.horizontalAdvance(demo.app);
    const qreal left = (width() - rowWidth) / 2;
    const QRectF iconRect(left, (height() - kIcon) / 2, kIcon, kIcon);
    if (!icon.isNull()) {
        QPainterPath clip;
        // An installed icon is clipped to a rounded square with radius 22 × 0.2 = 4.4.
        clip.addRoundedRect(iconRect, kIcon * 0.2, kIcon * 0.2);
        painter.save();
        painter.setClipPath(clip);
        icon.paint(&painter, iconRect.toRect());
        painter.restore();
    } else {
        // Without one, the entry's symbol is drawn in its colour at 70 % of the icon size (15.4)
        // and centred.
        const qreal glyph = kIcon * 0.7;
        painter.drawPixmap(
            QPointF(iconRect.center().x() - glyph / 2, iconRect.center().y() - glyph / 2),
            symbolPixmap(demo.icon, demo.color, glyph, devicePixelRatioF()));
    }
    painter.setFont(font);
    painter.setPen(OnboardingPalette::textSecondary());
    painter.drawText(QRectF(left + kIcon + 5, 0, rowWidth, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, demo.app);
}

void DemoAppRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // During a cross-fade the old row is drawn at 1 − fade beneath the new row at fade.
    if (fade_ < 1 && !previous_.app.isEmpty()) {
        painter.setOpacity(1 - fade_);
        drawRow(painter, previous_, previousIcon_);
    }
    painter.setOpacity(fade_);
    if (!current_.app.isEmpty()) drawRow(painter, current_, currentIcon_);
}

// ---------------------------------------------------------------------------
// DemoKey

DemoKey::DemoKey(const QString& name, QWidget* parent) : QWidget(parent), name_(name) {
    setFixedSize(168, 58);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleRole(this, QAccessible::StaticText);
    // Screen readers get a static text whose name follows the held state.
    setAccessibleName(keyCapName(name_, held_));
}

QString DemoKey::shownText() const {
    return held_ ? QStringLiteral("recording") : name_;
}

void DemoKey::setHeld(bool held, bool animated) {
    // Equal calls are ignored, so they never restart a running animation.
    if (held_ == held) return;
    held_ = held;
    setAccessibleName(keyCapName(name_, held));
    animateProperty(this, "heldProgress", held ? 1.0 : 0.0,
                    animated ? Transition::easeInOut(150) : Transition::none());
}

void DemoKey::setHeldProgress(qreal progress) {
    progress_ = progress;
    update();
}

void DemoKey::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The clamped progress drives the halo, the base offset, the face colour and the label
    // cross-fade.
    const qreal p = std::clamp(progress_, 0.0, 1.0);
    const QPointF centre(width() / 2.0, 28);
    auto centred = [&centre](qreal w, qreal h, qreal dy) {
        return QRectF(centre.x() - w / 2, centre.y() - h / 2 + dy, w, h);
    };
    painter.setPen(Qt::NoPen);
    if (p > 0) {
        painter.setOpacity(p);
        // A faint red halo, 168 × 56 at 8 % alpha, fades in with progress.
        painter.setBrush(withAlpha(OnboardingPalette::red(), 0.08));
        painter.drawRoundedRect(centred(168, 56, 0), 14, 14);
        painter.setOpacity(1);
    }
    // Released, the key stands 2 higher than its shadowed base.
    painter.setBrush(rgba(0.12, 0.12, 0.16));
    // The base sits 2 below the face when released and directly behind it when fully held (dy = 2
    // × (1 − p)), so the key appears to sink.
    painter.drawRoundedRect(centred(150, 46, 2 * (1 - p)), 10, 10);
    // The face colour moves from grey to red; at p = 0.5 it is halfway.
    painter.setBrush(mixColors(rgba(0.24, 0.24, 0.28), rgba(0.9, 0.2, 0.2), p));
    painter.drawRoundedRect(centred(146, 42, 0), 9, 9);

    const QFont font = onboardingFont(FontWeight::DemiBold, 14);
    painter.setFont(font);
    const QColor label = rgba(0.92, 0.92, 0.94);
    const QRectF face = centred(146, 42, 0);
    // The key name fades out as the recording row fades in, so at p = 0.5 each shows at half
    // opacity.
    if (p < 1) {
        painter.setOpacity(1 - p);
        painter.setPen(label);
        painter.drawText(face, Qt::AlignCenter, name_);
    }
    if (p > 0) {
        painter.setOpacity(p);
        drawRecordingRow(painter, centre, 7, 7, 6, font, label);
    }
}

// ---------------------------------------------------------------------------
// WelcomeStep

WelcomeStep::WelcomeStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent), state_(state), demo_(new WelcomeDemo(this)) {
    using namespace OnboardingPalette;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(28);
    column->addWidget(new AppIconShape(52, this), 0, Qt::AlignHCenter);
    column->addSpacing(10);
    QLabel* title =
        makeOnboardingLabel(QStringLiteral("Tandril"), FontWeight::Bold, 30, textPrimary(), this);
    // The program's name alone does not say which step this is.
    markHeading(title, QStringLiteral("Welcome to Tandril"));
    column->addWidget(title);
    // These stretches share the spare height equally around the demo, the key and the text below.
    column->addStretch(1);
    line_ = new DemoLine(this);
    line_->setObjectName(QStringLiteral("demoLine"));
    column->addWidget(line_);
    column->addSpacing(8);
    appRow_ = new DemoAppRow(this);
    appRow_->setObjectName(QStringLiteral("demoApp"));
    column->addWidget(appRow_);
    column->addStretch(1);
    // The trigger as every later step names it: on a desktop whose settings
    // take the shortcuts at a click, the chord the keys card will add.
    const QString offered = offeredTriggerName(currentSessionKeys(), DesktopShortcuts::shared());
    // If nothing is offered, the key shows the configured hotkey's name.
    key_ = new DemoKey(offered.isEmpty() ? triggerName(Config::shared().hotkey) : offered, this);
    key_->setObjectName(QStringLiteral("demoKey"));
    column->addWidget(key_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    // Where the desktop runs a command for the trigger, each press toggles.
    lines->addWidget(makeOnboardingLabel(currentSessionKeys().toggles()
                                             ? QStringLiteral("Press a key. Speak. Press again.")
                                             : QStringLiteral("Hold a key. Speak. Release."),
                                         FontWeight::Medium, 14, textSecondary(), this));
    lines->addWidget(makeOnboardingLabel(QStringLiteral("Text appears wherever your cursor is."),
                                         FontWeight::Medium, 14, textSecondary(), this));
    column->addLayout(lines);
    column->addSpacing(24);
    auto* getStarted = new PillButton(QStringLiteral("Get Started"), true, this);
    getStarted->setObjectName(QStringLiteral("getStarted"));
    column->addWidget(getStarted, 0, Qt::AlignHCenter);
    column->addSpacing(28);

    connect(getStarted, &QAbstractButton::clicked, this,
            [this] { setOnboardingStep(state_, 2, Transition::easeInOut(200)); });
    connect(demo_, &WelcomeDemo::changed, this, &WelcomeStep::refresh);
    refresh();
}

WelcomeStep::~WelcomeStep() = default;

void WelcomeStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts the demo only once; showing the step again doesn't restart its cycle.
    if (started_) return;
    started_ = true;
    demo_->start();
}

void WelcomeStep::refresh() {
    // Bars show only in phase 2 and only while no text is shown.
    const bool showBars = !demo_->showText() && demo_->phase() == 2;
    line_->set(demo_->revealedText(), demo_->isTyping(), demo_->showText(), showBars);
    // started_ is false during the constructor's refresh(), so the first app row and key state
    // appear without animation; after the first show, changes animate.
    appRow_->setDemo(demo_->current(), started_);
    key_->setHeld(demo_->isKeyHeld(), started_);
}

QWidget* makeWelcomeStep(OnboardingState& state) {
    return new WelcomeStep(state);
}

}  // namespace pralo
