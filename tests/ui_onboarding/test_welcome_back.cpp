#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include "core/session_keys.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/welcome_back_view.h"
#include "ui/onboarding/welcome_back_window.h"
#include "ui_onboarding/onboarding_test_kit.h"

using namespace pralo;
using pralo::test::labelText;
using pralo::test::pixelAt;
using pralo::test::screenshot;

TEST(WelcomeBack, ShowsTheTriggerKeyAndDismissesOncePerClick) {
    int dismissed = 0;
    WelcomeBackView view(QStringLiteral("Left Control"), [&dismissed] { ++dismissed; });
    view.show();
    EXPECT_EQ(view.width(), 380);
    EXPECT_EQ(labelText(&view, QStringLiteral("title")), QStringLiteral("Tandril is running"));
    EXPECT_EQ(labelText(&view, QStringLiteral("hint")),
              QStringLiteral("Hold [Left Control], speak, release \u2014 text appears"));
    EXPECT_EQ(labelText(&view, QStringLiteral("menuHint")),
              QStringLiteral("Look for the waveform icon in your system tray"));
    for (QLabel* label : view.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    screenshot(&view, QStringLiteral("welcome_back"));

    EXPECT_EQ(dismissed, 0) << "nothing but the button dismisses";
    QTest::mouseClick(view.button(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    QTest::mouseClick(view.button(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 2);

    // The button sits 28 above the bottom; the icon 32 below the top.
    const QRect button = view.button()->geometry();
    EXPECT_EQ(view.height() - button.bottom() - 1, 28);
    EXPECT_EQ(button.size(), QSize(246, 52));
}

namespace {

// What the notice says on a KDE Plasma desktop with its shortcut bound.
ReadyNoticeText kdeNotice() {
    SessionKeys keys;
    keys.trigger = SessionKeys::Trigger::Shortcut;
    keys.desktop = SessionKeys::Desktop::Kde;
    keys.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    keys.commandKeys = QStringLiteral("Ctrl+Alt+Shift+Space");
    return readyNoticeText(keys);
}

// Pixels between the lowest painted line of text and the top of "Got it",
// read off the notice as it is drawn.
int gapAboveButton(QWidget& notice, QWidget* button) {
    const QImage image = notice.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor background = pixelAt(image, 4, notice.height() / 2);
    const int buttonTop = button->mapTo(&notice, QPoint()).y();
    for (int y = buttonTop - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!pralo::test::near(image.pixelColor(x, y), background, 8)) return buttonTop - 1 - y;
        }
    }
    return buttonTop;
}

// Pixels between the top of the notice and its icon, read off the picture.
int marginAboveIcon(WelcomeBackView& view) {
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor background = pixelAt(image, 4, view.height() / 2);
    for (int y = 0; y < image.height(); ++y) {
        if (!pralo::test::near(image.pixelColor(view.width() / 2, y), background, 8)) return y;
    }
    return image.height();
}

}  // namespace

// The line under the hint says where to find Tandril: the tray icon where
// the desktop shows one; without a tray, how to open its window (which has
// Settings and Quit); while a tray may still be starting, nothing yet, in the
// room the longer news will need. It never points at an icon that is not there.
TEST(WelcomeBack, TheTrayLineSaysWhereToFindTandril) {
    const struct {
        const char* name;
        TrayHint hint;
        QString line;
    } cases[] = {{"welcome_back_tray_icon", TrayHint::Icon, WelcomeBackView::trayIconHint()},
                 {"welcome_back_tray_pending", TrayHint::Pending, QString()},
                 {"welcome_back_no_tray_found", TrayHint::Missing,
                  QStringLiteral("This desktop shows no tray icon: start Tandril again from your "
                                 "applications to open its window, with Settings and Quit.")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WelcomeBackView view(QStringLiteral("Left Control"), [] {});
        view.setTrayHint(c.hint);
        view.show();
        QCoreApplication::sendPostedEvents();
        auto* line = view.findChild<QLabel*>(QStringLiteral("menuHint"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisibleTo(&view));
        EXPECT_EQ(line->text(), c.line);
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "it shows whole";
        for (QLabel* label : view.findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("waveform icon")) &&
                         c.hint != TrayHint::Icon)
                << label->text().toStdString();
        }
        EXPECT_EQ(labelText(&view, QStringLiteral("hint")),
                  QStringLiteral("Hold [Left Control], speak, release \u2014 text appears"));
        screenshot(&view, QString::fromLatin1(c.name));
    }
}

// The notice has no empty band: whatever it says, the gap between its last
// line and "Got it" is about the margin above its icon, and every line shows.
TEST(WelcomeBack, NoEmptyBandAboveTheButton) {
    struct Case {
        const char* name;
        TrayHint hint;
        bool wayland;
    };
    // (While a tray may still be starting, the tray line holds the room of
    // the news; that is no empty band.)
    const Case cases[] = {
        {"welcome_back_gap_tray_icon", TrayHint::Icon, false},
        {"welcome_back_gap_no_tray", TrayHint::Missing, false},
        {"welcome_back_wayland", TrayHint::Icon, true},
        {"welcome_back_wayland_no_tray", TrayHint::Missing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On Wayland the trigger is the desktop's chord.
        WelcomeBackView view(
            c.wayland ? QStringLiteral("Ctrl+Alt+Space") : QStringLiteral("Left Control"), [] {});
        view.setTrayHint(c.hint);
        if (c.wayland) view.showSessionNote(QString(), kdeNotice().note);
        view.show();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(view.width(), 380);
        const int top = marginAboveIcon(view);
        EXPECT_EQ(top, 32);
        // Lines end in letters that reach more or less far down.
        const int gap = gapAboveButton(view, view.button());
        EXPECT_GE(gap, top - 4);
        EXPECT_LE(gap, top + 2) << "no band where a line is missing";
        EXPECT_EQ(view.height() - view.button()->geometry().bottom() - 1, 28);
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&view)) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->objectName().toStdString() << ": every line shows";
            EXPECT_LE(label->geometry().bottom(), view.button()->geometry().top());
        }
        auto* note = view.findChild<QLabel*>(QStringLiteral("waylandNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisibleTo(&view), c.wayland);
        screenshot(&view, QString::fromLatin1(c.name));
    }

    // Where the desktop has no shortcuts for applications, the key hint
    // itself changes: the key is the user's own for the toggle command.
    SessionKeys command;
    command.trigger = SessionKeys::Trigger::Command;
    command.desktop = SessionKeys::Desktop::Gnome;
    const ReadyNoticeText text = readyNoticeText(command);
    WelcomeBackView wayland(sessionTriggerName(command), [] {});
    wayland.showSessionNote(text.hint, text.note);
    wayland.show();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(labelText(&wayland, QStringLiteral("hint")), text.hint);
    EXPECT_EQ(labelText(&wayland, QStringLiteral("waylandNote")), text.note);
    EXPECT_EQ(wayland.height() - wayland.button()->geometry().bottom() - 1, 28);
    screenshot(&wayland, QStringLiteral("welcome_back_wayland_toggle_command"));
}

// Laid out once: once the notice has been on screen, news of the tray (one
// that starts late, goes away or is found missing) never moves "Got it"
// under the pointer nor resizes the window. Opened before the tray is known,
// the line says the news in the room it kept; opened with a tray, a line that
// pointed at a tray gone falls silent rather than overflow.
TEST(WelcomeBack, OnScreenTheNoticeKeepsItsLayout) {
    for (const TrayHint first : {TrayHint::Pending, TrayHint::Icon}) {
        SCOPED_TRACE(first == TrayHint::Icon ? "opened with a tray" : "opened before the tray");
        WelcomeBackWindow window;
        ASSERT_TRUE(window.show({QStringLiteral("Left Control"), first, {}, {}}, [] {}));
        QCoreApplication::processEvents();
        const QSize size = window.window()->size();
        const QRect button(window.view()->button()->mapToGlobal(QPoint()),
                           window.view()->button()->size());
        auto* line = window.view()->findChild<QLabel*>(QStringLiteral("menuHint"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        for (const TrayHint later :
             {TrayHint::Missing, TrayHint::Icon, TrayHint::Pending, TrayHint::Missing}) {
            window.setTrayHint(later);
            QCoreApplication::processEvents();
            EXPECT_EQ(window.window()->size(), size);
            EXPECT_EQ(QRect(window.view()->button()->mapToGlobal(QPoint()),
                            window.view()->button()->size()),
                      button)
                << "Got it stays under the pointer";
            EXPECT_FALSE(line->text().contains(QStringLiteral("waveform icon")) &&
                         later != TrayHint::Icon)
                << "no line about a tray that is not there";
            EXPECT_GE(line->height(), line->heightForWidth(line->width()))
                << "what it says shows whole";
        }
        EXPECT_EQ(line->text(),
                  first == TrayHint::Pending ? WelcomeBackView::noTrayHint() : QString());
        screenshot(window.window(), first == TrayHint::Icon
                                        ? QStringLiteral("ready_window_tray_went_away")
                                        : QStringLiteral("ready_window_no_tray_found"));
    }
}

namespace {

// What the notice's lines say at the moment its window shows (what a screen
// reader reads as a notification appears), by the lines' names.
class TextAtShow : public QObject {
public:
    TextAtShow() { qApp->installEventFilter(this); }
    ~TextAtShow() override { qApp->removeEventFilter(this); }
    QMap<QString, QString> lines;
    int shows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && window &&
            window->objectName() == QLatin1String("readyWindow")) {
            ++shows;
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (label->isVisibleTo(window)) lines[label->objectName()] = label->text();
            }
        }
        return false;
    }
};

}  // namespace

// Everything the notice says is there as it appears, from the first frame: a
// screen reader tells a notification once, as it shows, and a line filled in
// later would go unheard. Where there is no tray it says how to open the
// window; on a desktop that runs the trigger as a command, the chord and the
// desktop's note.
TEST(WelcomeBack, EverythingItSaysIsThereAsItAppears) {
    // GNOME, no shortcut bound yet: a hint and a note of the desktop's own.
    SessionKeys gnome;
    gnome.trigger = SessionKeys::Trigger::Command;
    gnome.desktop = SessionKeys::Desktop::Gnome;
    gnome.canAddShortcuts = true;
    const ReadyNoticeText session = readyNoticeText(gnome);
    ASSERT_FALSE(session.hint.isEmpty());
    ASSERT_FALSE(session.note.isEmpty());
    struct Case {
        const char* name;
        ReadyNotice notice;
        QMap<QString, QString> lines;
    };
    const QString title = QStringLiteral("Tandril is running");
    const QString hold = QStringLiteral("Hold [Left Control], speak, release \u2014 text appears");
    const Case cases[] = {
        {"a tray",
         {QStringLiteral("Left Control"), TrayHint::Icon, {}, {}},
         {{"title", title}, {"hint", hold}, {"menuHint", WelcomeBackView::trayIconHint()}}},
        {"no tray",
         {QStringLiteral("Left Control"), TrayHint::Missing, {}, {}},
         {{"title", title}, {"hint", hold}, {"menuHint", WelcomeBackView::noTrayHint()}}},
        {"no tray, GNOME's command",
         {QString(), TrayHint::Missing, session.hint, session.note},
         {{"title", title},
          {"hint", session.hint},
          {"waylandNote", session.note},
          {"menuHint", WelcomeBackView::noTrayHint()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextAtShow seen;
        WelcomeBackWindow window;
        ASSERT_TRUE(window.show(c.notice, [] {}));
        EXPECT_EQ(seen.shows, 1);
        QMap<QString, QString> lines = seen.lines;
        lines.remove(QString());  // the icon's own
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(window.window()->accessibleName(), title) << "named by its title";
        // ... which labels it, so that a screen reader does not read it again
        // among the notice's lines.
        QLabel* titleLabel = window.window()->findChild<QLabel*>(QStringLiteral("title"));
        ASSERT_NE(titleLabel, nullptr);
        QAccessibleInterface* titleNode = QAccessible::queryAccessibleInterface(titleLabel);
        ASSERT_NE(titleNode, nullptr);
        bool labelsTheNotice = false;
        for (const auto& [other, relation] : titleNode->relations(QAccessible::Labelled))
            labelsTheNotice |= other && other->object() == window.window();
        EXPECT_TRUE(labelsTheNotice);
        QString shot = QStringLiteral("ready_window_whole_") + QString::fromLatin1(c.name);
        shot.replace(QRegularExpression(QStringLiteral("[^A-Za-z_]+")), QStringLiteral("_"));
        screenshot(window.window(), shot);
    }
    EXPECT_TRUE(WelcomeBackView::noTrayHint().contains(QStringLiteral("from your applications")))
        << "it says where to start it again";
}

TEST(WelcomeBack, KeyNamesOfAnyLength) {
    WelcomeBackView empty(QString(), [] {});
    EXPECT_EQ(labelText(&empty, QStringLiteral("hint")),
              QStringLiteral("Hold [], speak, release \u2014 text appears"));

    const QString longName = QStringLiteral("A very long trigger key name that needs two lines");
    WelcomeBackView wrapped(longName, [] {});
    wrapped.show();
    auto* hint = wrapped.findChild<QLabel*>(QStringLiteral("hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_LE(hint->geometry().right(), 380);
    EXPECT_EQ(wrapped.height() - wrapped.button()->geometry().bottom() - 1, 28)
        << "the flexible gap gives way, the button stays";
    screenshot(&wrapped, QStringLiteral("welcome_back_long_key"));
}

namespace {

// The last line of a wrapping label as it lays it out at its width.
QString lastLine(QLabel* label) {
    const QRect text = label->contentsRect();
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QString last;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(text.width());
        last = label->text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return last;
}

}  // namespace

// No line of the notice ends with a word alone on it, whatever it says: the
// key hint, the desktop's note, the tray line; and the desktop's chords are
// written as the set-up steps write them, without brackets.
TEST(WelcomeBack, NoWordStandsAloneOnALastLine) {
    SessionKeys gnome;
    gnome.trigger = SessionKeys::Trigger::Command;
    gnome.desktop = SessionKeys::Desktop::Gnome;
    gnome.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    gnome.commandKeys = QStringLiteral("Ctrl+Alt+Shift+Space");
    const ReadyNoticeText onGnome = readyNoticeText(gnome);
    EXPECT_EQ(onGnome.hint, QStringLiteral("Press Ctrl+Alt+Space, speak, press it again \u2014 "
                                           "text appears"));
    EXPECT_FALSE(onGnome.note.contains(u'[')) << onGnome.note.toStdString();
    const ReadyNoticeText onKde = kdeNotice();
    for (const QString& key :
         {QStringLiteral("Left Control"), QStringLiteral("Right Alt"), QStringLiteral("Fn")}) {
        for (const ReadyNoticeText& session : {ReadyNoticeText{}, onGnome, onKde}) {
            SCOPED_TRACE((key + " / " + session.hint).toStdString());
            WelcomeBackView view(key, [] {});
            view.showSessionNote(session.hint, session.note);
            view.setTrayHint(TrayHint::Missing);
            view.show();
            for (const char* name : {"hint", "waylandNote", "menuHint"}) {
                auto* label = view.findChild<QLabel*>(QLatin1String(name));
                ASSERT_NE(label, nullptr);
                if (!label->isVisible()) continue;
                const QString last = lastLine(label);
                EXPECT_TRUE(last.contains(u' ')) << name << ": \"" << last.toStdString() << "\"";
            }
        }
    }
    WelcomeBackView view(QStringLiteral("Left Control"), [] {});
    view.showSessionNote(onGnome.hint, onGnome.note);
    view.setTrayHint(TrayHint::Missing);
    view.show();
    screenshot(&view, QStringLiteral("welcome_back_gnome_no_lone_words"));
}

TEST(WelcomeBack, AWidthIsFoundAtWhichTheLastLineKeepsTwoWords) {
    const QFont font = onboardingFont(FontWeight::Medium, 14);
    const QString text = QStringLiteral("Hold Ctrl+Alt+Space, speak, release \u2014 text appears");
    const QFontMetrics metrics(font);
    // Just wide enough for all but the last word on the first line.
    const int tight = metrics.horizontalAdvance(text.section(u' ', 0, -2)) + 2;
    const int fitted = widthWithoutLoneWord(text, font, tight);
    EXPECT_LT(fitted, tight);
    EXPECT_GE(fitted, tight / 2);
    EXPECT_EQ(widthWithoutLoneWord(text, font, 2000), 2000) << "one line: nothing to do";
    EXPECT_EQ(widthWithoutLoneWord(QStringLiteral("Word"), font, 10), 10) << "one word only";
}

TEST(WelcomeBack, PillButtonLook) {
    PillButton accent(QStringLiteral("Got it"), true);
    EXPECT_EQ(accent.sizeHint(), QSize(246, 52));
    EXPECT_EQ(accent.fillColor(), OnboardingPalette::accent());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&accent, &enter);
    EXPECT_EQ(accent.fillColor(), OnboardingPalette::accentHover());

    PillButton wide(QStringLiteral("A title that is much wider than one hundred and ninety"),
                    false);
    const int textWidth = QFontMetrics(wide.font()).horizontalAdvance(wide.text());
    ASSERT_GT(textWidth, 190);
    EXPECT_EQ(wide.sizeHint().width(), textWidth + 56);
    EXPECT_NEAR(wide.fillColor().alphaF(), 0.03, 0.005);
}

TEST(WelcomeBack, WindowSitsAboveTheCentreOfItsScreen) {
    EXPECT_EQ(WelcomeBackWindow::placement(QRect(0, 0, 1280, 800), QSize(380, 320)),
              QRect(450, 140, 380, 320));
    EXPECT_EQ(WelcomeBackWindow::placement(QRect(1920, 100, 1280, 800), QSize(380, 282)),
              QRect(2370, 259, 380, 282));

    WelcomeBackWindow window;
    bool dismissed = false;
    ASSERT_TRUE(window.show({QStringLiteral("Fn"), TrayHint::Icon, {}, {}},
                            [&dismissed] { dismissed = true; }));
    ASSERT_NE(window.window(), nullptr);
    EXPECT_TRUE(window.window()->isVisible());
    // It comes by itself: the window the user works in keeps the keyboard.
    EXPECT_TRUE(window.window()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window.window()->size(), window.view()->size());
    // Its own centre, whatever it says, is 100 above the screen's.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window.window()->geometry().center(), screen.center() - QPoint(0, 100));
    screenshot(window.window(), QStringLiteral("ready_window"));
    window.close();
    EXPECT_FALSE(window.window()->isVisible());

    // What is added before it is seen (the desktop's note, no tray line) keeps it centred.
    WelcomeBackWindow noted;
    ASSERT_TRUE(noted.show({QStringLiteral("Fn"), TrayHint::Icon, {}, {}}, [] {}));
    const int before = noted.window()->height();
    noted.showSessionNote(QString(), QStringLiteral("A note of two lines or more, as the desktop "
                                                    "may need to say where its shortcuts are."));
    noted.setTrayHint(TrayHint::Missing);
    EXPECT_NE(noted.window()->height(), before);
    EXPECT_EQ(noted.window()->size(), noted.view()->size());
    EXPECT_EQ(noted.window()->geometry().center(), screen.center() - QPoint(0, 100));
}
