#include <gtest/gtest.h>

#include <QStringList>

#include "core/context_reader.h"
#include "core/text_units.h"
#include "support/fake_platform.h"

using namespace pralo;
using namespace pralo::test;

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

FocusedElement element(std::optional<QString> value, std::optional<FocusedRole> role,
                       std::optional<QString> selected = std::nullopt, bool password = false) {
    return FocusedElement{std::move(value), role, std::move(selected), password};
}

}  // namespace

class ContextReaderTest : public ::testing::Test {
protected:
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
        const auto context = ContextReader::read();
        EXPECT_EQ(context.hasTextField, c.hasTextField);
        EXPECT_EQ(context.existingText, c.existing);
        EXPECT_EQ(context.selectedText, c.selected);
    }
}

TEST_F(ContextReaderTest, FieldTextKeepsItsLastAndClipboardItsFirst2000Characters) {
    for (int length : {1999, 2000, 2001, 2500}) {
        SCOPED_TRACE(length);
        const QString text = clusters(length);
        elements.element = element(text, FocusedRole::TextArea);
        clipboard.setText(text);
        const auto context = ContextReader::read();
        const int kept = std::min(length, 2000);
        EXPECT_EQ(context.existingText, clusters(kept, length - kept));
        EXPECT_EQ(context.clipboardText, clusters(kept));
    }
}

TEST_F(ContextReaderTest, ClipboardWithoutTextGivesEmptyClipboardText) {
    clipboard.userCopies({{{QStringLiteral("image/png"), QByteArray("\x89PNG")}}});
    EXPECT_EQ(ContextReader::read().clipboardText, QString());
}

TEST_F(ContextReaderTest, ApplicationNameAndIdAreReadAndMayBeMissing) {
    apps.app = ActiveApplication{QStringLiteral("Text Editor"), QStringLiteral("org.gnome.gedit")};
    elements.element = element(QStringLiteral("x"), FocusedRole::TextArea);
    auto context = ContextReader::read();
    EXPECT_EQ(context.appName, "Text Editor");
    EXPECT_EQ(context.appBundleId, "org.gnome.gedit");

    apps.app.reset();
    clipboard.setText(QStringLiteral("clip"));
    context = ContextReader::read();
    EXPECT_EQ(context.appName, QString());
    EXPECT_EQ(context.appBundleId, QString());
    EXPECT_TRUE(context.hasTextField) << "the accessibility part still runs";
    EXPECT_EQ(context.clipboardText, "clip");
}

TEST(ContextReaderWithoutPlatform, GivesAnEmptyContext) {
    const auto context = ContextReader::read();
    EXPECT_FALSE(context.hasTextField);
    EXPECT_TRUE(context.appName.isEmpty());
    EXPECT_TRUE(context.clipboardText.isEmpty());
}
