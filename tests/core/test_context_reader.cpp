#include <gtest/gtest.h>

#include <QStringList>

#include "core/context_reader.h"
#include "core/text_units.h"
#include "support/fake_platform.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

// `n` user-perceived characters, cycling through clusters of different sizes
// (letter, letter with combining mark, flag, emoji, ZWJ family), so a cut in
// code units instead of clusters shows. (Qt 6.4's finder splits a flag that
// directly follows a ZWJ sequence, so that order is avoided.)
QString clusters(int n, int offset = 0) {
    static const QStringList pieces = {
        QStringLiteral("a"), QStringLiteral("e\u0301"), QStringLiteral("\U0001F1E9\U0001F1EA"),
        QStringLiteral("\U0001F600"), QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")};
    QString text;
    for (int i = 0; i < n; ++i) text += pieces[(i + offset) % pieces.size()];
    return text;
}

// The editor whose window is active, and an element of it.
constexpr qint64 kEditor = 4242;
const ActiveApplication kEditorWindow{QStringLiteral("Text Editor"), QStringLiteral("gedit"),
                                      kEditor};

FocusedElement element(std::optional<QString> value, std::optional<FocusedRole> role,
                       std::optional<QString> selected = std::nullopt, bool password = false) {
    return FocusedElement{std::move(value),  role,           std::move(selected), password,
                          std::nullopt,      QStringLiteral("gedit"), kEditor};
}

}  // namespace

class ContextReaderTest : public ::testing::Test {
protected:
    ContextReaderTest() { apps.app = kEditorWindow; }

    // Reads with every peer answering at once.
    ContextReader::Context read() { return runTask(ContextReader::read()); }

    ManualTimeService time;
    FakeKeyEventSource keys;
    FakeKeyInjector injector;
    FakeClipboard clipboard;
    FakeActiveApplicationReader apps;
    FakeFocusedElementReader elements;
    SharedPlatform platform{&keys, &injector, &clipboard, &apps, &elements};
};

TEST(GraphemeCut, CountsAndCutsWholeClusters) {
    const QString text = clusters(12);
    EXPECT_EQ(text::graphemeCount(text), 12);
    EXPECT_EQ(text::firstGraphemes(text, 5), clusters(5));
    EXPECT_EQ(text::lastGraphemes(text, 5), clusters(5, 7));
    EXPECT_EQ(text::firstGraphemes(text, 40), text);
    EXPECT_EQ(text::lastGraphemes(text, 12), text);
    EXPECT_EQ(text::lastGraphemes(text, 0), QString());
    EXPECT_EQ(text::firstGraphemes(QString(), 3), QString());
}

TEST_F(ContextReaderTest, FocusedElementDecidesTextFieldAndTexts) {
    struct Case {
        const char* title;
        std::optional<FocusedElement> element;
        bool hasTextField;
        QString existing;
        QString selected;
    };
    const std::vector<Case> cases = {
        {"no focused element", std::nullopt, false, "", ""},
        {"text area with a selection",
         element(QStringLiteral("hello world"), FocusedRole::TextArea, QStringLiteral("world")),
         true, "hello world", "world"},
        {"empty value still counts as text", element(QString(""), FocusedRole::TextField), true, "",
         ""},
        {"a text value counts whatever the role",
         element(QStringLiteral("$ ls"), FocusedRole::Other), true, "$ ls", ""},
        {"button", element(std::nullopt, FocusedRole::Other), false, "", ""},
        {"unreadable value of a text field counts by role",
         element(std::nullopt, FocusedRole::TextField, QStringLiteral("x")), true, "", "x"},
        {"combo box without value", element(std::nullopt, FocusedRole::ComboBox), true, "", ""},
        {"role read failed", element(std::nullopt, std::nullopt), false, "", ""},
        {"empty selection", element(QStringLiteral("abc"), FocusedRole::TextArea, QString("")),
         true, "abc", ""},
        {"password field is never read",
         element(QStringLiteral("secret"), FocusedRole::TextField, QStringLiteral("sec"), true),
         true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        elements.element = c.element;
        const auto context = read();
        EXPECT_EQ(context.hasTextField, c.hasTextField);
        EXPECT_EQ(context.existingText, c.existing);
        EXPECT_EQ(context.selectedText, c.selected);
    }
}

// The text around the cursor comes with the field's text, and never from a
// password field; the context says when the read began, so that what was
// pasted after it is known to be missing.
TEST_F(ContextReaderTest, TheTextAroundTheCursorComesWithTheFieldsTextAndTheReadsStart) {
    const TextAtCursor around{QStringLiteral("We sent the report."), QStringLiteral("alpha")};
    const auto with = [&around](FocusedElement focused) {
        focused.atCursor = around;
        return focused;
    };
    struct Case {
        const char* title;
        FocusedElement element;
        std::optional<TextAtCursor> expected;
    };
    const std::vector<Case> cases = {
        {"a text field",
         with(element(QStringLiteral("We sent the report.alpha"), FocusedRole::TextArea)), around},
        {"a field that does not say where its cursor is",
         element(QStringLiteral("We sent the report."), FocusedRole::TextArea), std::nullopt},
        {"a password field",
         with(element(QStringLiteral("secret"), FocusedRole::TextField, QString(), true)),
         std::nullopt},
        {"a field whose text could not be read", with(element(std::nullopt, FocusedRole::TextArea)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        elements.element = c.element;
        time.advance(3s);
        const auto began = time.monotonic();
        const auto context = read();
        EXPECT_EQ(context.atCursor, c.expected);
        EXPECT_EQ(context.readAt, began);
    }
}

TEST_F(ContextReaderTest, FieldTextKeepsItsLastAndClipboardItsFirst2000Characters) {
    for (int length : {1999, 2000, 2001, 2500}) {
        SCOPED_TRACE(length);
        const QString text = clusters(length);
        elements.element = element(text, FocusedRole::TextArea);
        clipboard.setText(text);
        const auto context = read();
        const int kept = std::min(length, 2000);
        EXPECT_EQ(context.existingText, clusters(kept, length - kept));
        EXPECT_EQ(context.clipboardText, clusters(kept));
    }
}

TEST_F(ContextReaderTest, ClipboardWithoutTextGivesEmptyClipboardText) {
    clipboard.userCopies({{{QStringLiteral("image/png"), QByteArray("\x89PNG")}}});
    EXPECT_EQ(read().clipboardText, QString());
}

TEST_F(ContextReaderTest, ApplicationNameAndIdAreReadAndMayBeMissing) {
    apps.app = ActiveApplication{QStringLiteral("Text Editor"), QStringLiteral("org.gnome.gedit"),
                                 kEditor};
    elements.element = element(QStringLiteral("x"), FocusedRole::TextArea);
    auto context = read();
    EXPECT_EQ(context.appName, "Text Editor");
    EXPECT_EQ(context.appBundleId, "org.gnome.gedit");
    EXPECT_TRUE(context.hasTextField);

    apps.app.reset();
    clipboard.setText(QStringLiteral("clip"));
    context = read();
    EXPECT_EQ(context.appName, QString());
    EXPECT_EQ(context.appBundleId, QString());
    EXPECT_FALSE(context.hasTextField) << "no window is active: the element is a stale one";
    EXPECT_EQ(context.clipboardText, "clip");
}

// The accessibility bus names the element that last said it had the focus;
// an application off the bus (Tk) says nothing when it takes it. The
// element's text counts only where its application's window is the active
// one: the same process, else (a window that names no process, a sandboxed
// application whose processes are counted apart) the same application by
// name; otherwise nothing of it is known, not even that it is a text field.
TEST_F(ContextReaderTest, TheFocusedElementCountsOnlyWhereItsApplicationsWindowIsActive) {
    struct Case {
        const char* title;
        ActiveApplication window;
        QString application;  // the element's, as the accessibility bus names it
        qint64 pid;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"the same process", kEditorWindow, QStringLiteral("gedit"), kEditor, true},
        {"the same process by another name", kEditorWindow, QStringLiteral("Editor"), kEditor,
         true},
        {"a Tk window beside an editor's field", {QStringLiteral("Tk"), QStringLiteral("wish"), 900},
         QStringLiteral("gedit"), kEditor, false},
        {"a window that names no process, another application",
         {QStringLiteral("Tk"), QStringLiteral("wish"), 0}, QStringLiteral("gedit"), kEditor, false},
        {"a window that names no process, the same application",
         {QStringLiteral("Text Editor"), QStringLiteral("org.gnome.gedit"), 0},
         QStringLiteral("gedit"), kEditor, true},
        {"a sandboxed application, its processes counted apart",
         {QStringLiteral("Firefox"), QStringLiteral("org.mozilla.firefox"), 2},
         QStringLiteral("Firefox"), 31337, true},
        {"an element whose application is not known", kEditorWindow, QString(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        apps.app = c.window;
        FocusedElement focused = element(QStringLiteral("Dear team,"), FocusedRole::TextArea,
                                         QStringLiteral("team"));
        focused.atCursor = TextAtCursor{QStringLiteral("Dear team,"), QString()};
        focused.application = c.application;
        focused.pid = c.pid;
        elements.element = focused;
        const auto context = read();
        EXPECT_EQ(context.appName, c.window.name) << "the window's application stays";
        EXPECT_EQ(context.hasTextField, c.counts);
        EXPECT_EQ(context.existingText, c.counts ? "Dear team," : "");
        EXPECT_EQ(context.selectedText, c.counts ? "team" : "");
        EXPECT_EQ(context.atCursor.has_value(), c.counts);
    }

    // Another application's password field is not this window's either.
    apps.app = ActiveApplication{QStringLiteral("Tk"), QStringLiteral("wish"), 900};
    elements.element = element(std::nullopt, FocusedRole::TextField, std::nullopt, true);
    EXPECT_FALSE(read().isPassword);
    apps.app = kEditorWindow;
    EXPECT_TRUE(read().isPassword);
}

TEST(ContextReaderWithoutPlatform, GivesAnEmptyContext) {
    const auto context = runTask(ContextReader::read());
    EXPECT_FALSE(context.hasTextField);
    EXPECT_TRUE(context.appName.isEmpty());
    EXPECT_TRUE(context.clipboardText.isEmpty());
}

// No peer holds the read past its deadline: what did not come in time stays
// empty, the rest is kept. The clipboard's owner is asked beside the others;
// the window after the focused element (whose application may be the one).
TEST_F(ContextReaderTest, APeerThatIsLateOrSilentLeavesOnlyItsOwnPartEmpty) {
    struct Case {
        const char* title;
        PeerAnswers window;
        PeerAnswers application;
        PeerAnswers clipboardOwner;
        std::chrono::milliseconds ends;  // when the read is done
        bool hasApp;
        bool hasField;
        bool hasClipboard;
    };
    const auto after = [](std::chrono::milliseconds delay) {
        PeerAnswers answers;
        answers.delay = delay;
        return answers;
    };
    PeerAnswers silent;
    silent.never = true;
    const auto deadline = ContextReader::kReadDeadline;
    const std::vector<Case> cases = {
        {"all answer at once", {}, {}, {}, 0ms, true, true, true},
        {"slow answers all come in time", after(deadline - 10ms), after(deadline - 10ms),
         after(deadline - 10ms), 2 * (deadline - 10ms), true, true, true},
        {"a slow clipboard is read beside the element",
         {},
         after(100ms),
         after(200ms),
         200ms,
         true,
         true,
         true},
        {"a clipboard owner that never answers", {}, {}, silent, deadline, true, true, false},
        {"a clipboard owner that answers too late",
         {},
         {},
         after(deadline + 1ms),
         deadline,
         true,
         true,
         false},
        {"a focused application that never answers", {}, silent, {}, deadline, true, false, true},
        {"a window read that never ends", silent, {}, {}, deadline, false, true, true},
        {"nobody answers", silent, silent, silent, 2 * deadline, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        apps.app = kEditorWindow;
        apps.window = c.window;
        elements.element = element(QStringLiteral("Dear team,"), FocusedRole::TextArea);
        elements.application = c.application;
        clipboard.userCopiesText(QStringLiteral("copied before"));
        clipboard.owner = c.clipboardOwner;

        detail::Outcome<ContextReader::Context> outcome;
        auto driver = detail::drive(ContextReader::read(), &outcome);
        if (c.ends > 0ms) {
            time.advance(c.ends - 1ms);
            EXPECT_FALSE(outcome.done);
            time.advance(1ms);
        }
        ASSERT_TRUE(outcome.done);
        const ContextReader::Context& context = *outcome.value;
        EXPECT_EQ(context.appName, c.hasApp ? "Text Editor" : "");
        EXPECT_EQ(context.existingText, c.hasField ? "Dear team," : "");
        EXPECT_EQ(context.hasTextField, c.hasField);
        EXPECT_EQ(context.clipboardText, c.hasClipboard ? "copied before" : "");
        EXPECT_EQ(clipboard.owner.asked, 1) << "the clipboard is read once";
        time.advance(5s);  // late answers land and change nothing
        EXPECT_EQ(context.clipboardText, c.hasClipboard ? "copied before" : "");
    }
}

// The recording does not wait for the context: a capture starts empty, and
// whoever needs it waits for the read, or also for the steps that join it.
TEST_F(ContextReaderTest, ACaptureIsCompleteOnceItsReadAndItsStepsHaveEnded) {
    clipboard.userCopiesText(QStringLiteral("clip"));
    clipboard.owner.delay = 100ms;
    const auto capture = ContextCapture::create();
    capture->start();
    EXPECT_FALSE(capture->isRead());
    EXPECT_EQ(capture->context()->clipboardText, QString());
    capture->beginStep();  // command mode's copy of the selection

    const auto waitRead = [](std::shared_ptr<ContextCapture> capture) -> QCoro::Task<> {
        co_await capture->read();
    };
    const auto waitComplete = [](std::shared_ptr<ContextCapture> capture) -> QCoro::Task<> {
        co_await capture->complete();
    };
    detail::Outcome<void> read;
    auto readDriver = detail::drive(waitRead(capture), &read);
    detail::Outcome<void> complete;
    auto completeDriver = detail::drive(waitComplete(capture), &complete);
    time.advance(100ms);
    EXPECT_TRUE(read.done);
    EXPECT_EQ(capture->context()->clipboardText, "clip");
    EXPECT_FALSE(complete.done) << "the copy of the selection is still under way";
    capture->context()->selectedText = QStringLiteral("selected");
    capture->endStep();
    EXPECT_TRUE(complete.done);
    EXPECT_EQ(capture->context()->selectedText, "selected");
}

// Two reads name one field when they name one application and agree on its
// window and focused element wherever both name them: a field off the
// accessibility bus is told by its window, one without a window the
// desktop names by its element.
TEST(FieldIdentity, OneFieldIsOneApplicationWithTheSameWindowAndElementWhereBothNameThem) {
    const FieldIdentity field{QStringLiteral("chromium"), QStringLiteral("1a00003"),
                              QStringLiteral(":1.42/org/a11y/atspi/accessible/17")};
    const struct {
        const char* title;
        FieldIdentity other;
        bool same;
    } cases[] = {
        {"the same", field, true},
        {"no window named", {field.app, QString(), field.element}, true},
        {"no element named", {field.app, field.window, QString()}, true},
        {"nothing but the application", {field.app, QString(), QString()}, true},
        {"another window", {field.app, QStringLiteral("1a00099"), field.element}, false},
        {"another field of the window",
         {field.app, field.window, QStringLiteral(":1.42/org/a11y/atspi/accessible/18")},
         false},
        {"another application",
         {QStringLiteral("firefox-esr"), field.window, field.element},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(field.sameAs(c.other), c.same);
        EXPECT_EQ(c.other.sameAs(field), c.same);
    }
    EXPECT_FALSE(FieldIdentity{}.sameAs(FieldIdentity{})) << "no application named";
}
