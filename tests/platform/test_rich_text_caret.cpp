// The text beside the caret of a rich text, as browsers show a contenteditable
// over the accessibility bus: the editable root reads one object character
// (U+FFFC) per paragraph, a paragraph one per link, and the caret offset of
// each object says whether the caret is inside it. An object character is
// never a word: the text comes from the object that holds the caret.
#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <ostream>
#include <vector>

#include "platform/atspi/rich_text_caret.h"
#include "support/run_task.h"

namespace pralo {

namespace {

// Readable sides, the object character as [obj]; "unknown" for none.
std::string shown(const std::optional<TextAtCursor>& text) {
    if (!text) return "unknown";
    const auto side = [](QString part) {
        return part.replace(QChar(kObjectCharacter), QStringLiteral("[obj]"))
            .replace(u'\n', QStringLiteral("\\n"))
            .toStdString();
    };
    return '"' + side(text->before) + "\" | \"" + side(text->after) + '"';
}

const QString kObject = QString(QChar(kObjectCharacter));

// A bus on which each question waits for its answer until the test answers
// every one asked so far at once: one round trip. Questions asked beside
// each other share a round.
struct RoundTrips {
    std::vector<std::coroutine_handle<>> waiting;

    auto next() {
        struct Awaiter {
            RoundTrips* trips;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> asker) { trips->waiting.push_back(asker); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
    // Whether any question was waiting.
    bool answerAll() {
        const std::vector<std::coroutine_handle<>> asked = std::exchange(waiting, {});
        for (const std::coroutine_handle<> asker : asked) asker.resume();
        return !asked.empty();
    }
};

// An object as a browser answers for it; a silent one answers nothing.
struct FakeNode : RichTextNode {
    FakeNode(QString text, int caret, Kind kind) : value(std::move(text)), caret(caret), sort(kind) {}

    QCoro::Task<std::optional<int>> caretOffset() override {
        if (trips) co_await trips->next();
        if (silent) co_return std::nullopt;
        co_return caret;
    }
    QCoro::Task<std::optional<int>> characterCount() override {
        if (trips) co_await trips->next();
        if (silent) co_return std::nullopt;
        co_return int(value.size());
    }
    QCoro::Task<std::optional<QString>> text(int from, int to) override {
        if (trips) co_await trips->next();
        if (silent) co_return std::nullopt;
        co_return value.mid(from, to - from);
    }
    QCoro::Task<std::shared_ptr<RichTextNode>> objectAt(int offset) override {
        if (trips) co_await trips->next();
        const auto found = objects.find(offset);
        if (silent || found == objects.end()) co_return std::shared_ptr<RichTextNode>();
        // A copy: GCC 12 moves a member named in co_return.
        co_return std::shared_ptr<RichTextNode>(found->second);
    }
    QCoro::Task<std::optional<Kind>> kind() override {
        if (trips) co_await trips->next();
        if (silent) co_return std::nullopt;
        co_return sort;
    }

    QString value;
    int caret;
    Kind sort;
    bool silent = false;
    RoundTrips* trips = nullptr;
    std::map<int, std::shared_ptr<FakeNode>> objects;
};

using Kind = RichTextNode::Kind;

// Two paragraphs of an editable root, a link ending the first:
// "Dear team, see <alpha>" and "The second paragraph ends here".
struct Editor {
    std::shared_ptr<FakeNode> root = std::make_shared<FakeNode>(kObject + kObject, -1, Kind::Block);
    std::shared_ptr<FakeNode> first =
        std::make_shared<FakeNode>(QStringLiteral("Dear team, see ") + kObject, -1, Kind::Block);
    std::shared_ptr<FakeNode> link = std::make_shared<FakeNode>(QStringLiteral("alpha"), -1, Kind::Inline);
    std::shared_ptr<FakeNode> second =
        std::make_shared<FakeNode>(QStringLiteral("The second paragraph ends here"), -1, Kind::Block);
    Editor() {
        root->objects = {{0, first}, {1, second}};
        first->objects = {{15, link}};
    }
    std::optional<TextAtCursor> read(int from, int to) {
        return test::runTask(textAroundCaret(root, from, to, int(root->value.size())));
    }
    // The read at the root's caret on a bus of round trips, and how many
    // round trips it took.
    std::pair<std::optional<TextAtCursor>, int> readCounting(int at) {
        RoundTrips trips;
        for (const auto& node : {root, first, link, second}) node->trips = &trips;
        test::detail::Outcome<std::optional<TextAtCursor>> out;
        auto driver = test::detail::drive(
            textAroundCaret(root, at, at, int(root->value.size())), &out);
        int count = 0;
        while (!out.done && trips.answerAll()) ++count;
        EXPECT_TRUE(out.done) << "the read stopped with no question asked";
        return {out.value.value_or(std::nullopt), count};
    }
};

TEST(RichTextCaret, TheTextComesFromTheObjectThatHoldsTheCaret) {
    struct Case {
        const char* title;
        int root, first, link, second;  // each object's caret offset
        std::optional<TextAtCursor> expected;
    };
    const std::vector<Case> cases = {
        {"after a word", 0, 9, -1, -1, TextAtCursor{"Dear team", ", see " + kObject}},
        {"at a paragraph's start", 1, -1, -1, 0, TextAtCursor{"", "The second parag"}},
        {"at a paragraph's end", 1, -1, -1, 30, TextAtCursor{"agraph ends here", ""}},
        {"after the link, the caret inside it (Firefox)", 0, 15, 5, -1, TextAtCursor{"alpha", ""}},
        {"after the link, the caret beside it (Chromium)", 0, 16, -1, -1,
         TextAtCursor{" team, see alpha", ""}},
        {"before the link", 0, 15, -1, -1, TextAtCursor{"Dear team, see ", "alpha"}},
        {"at the link's start, inside it", 0, 15, 0, -1, TextAtCursor{"Dear team, see ", "alpha"}},
        {"the end of the first paragraph, named by the root's next character", 1, 16, -1, -1,
         TextAtCursor{" team, see alpha", ""}},
        {"no object says where its caret is", 1, -1, -1, -1, TextAtCursor{"\n", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Editor editor;
        editor.root->caret = c.root;
        editor.first->caret = c.first;
        editor.link->caret = c.link;
        editor.second->caret = c.second;
        EXPECT_EQ(shown(editor.read(c.root, c.root)), shown(c.expected));
    }
}

// Each question is a round trip to a browser that may be slow to answer, and
// the read has a deadline: questions that do not wait on each other's answer
// (the two sides of the caret, the objects there, an object's caret, size and
// kind) go together, so the descent to the caret takes as few round trips as
// the answers allow.
TEST(RichTextCaret, TheQuestionsThatDoNotWaitOnEachOtherGoTogether) {
    struct Case {
        const char* title;
        int root, first, link, second;  // each object's caret offset
        std::optional<TextAtCursor> expected;
        int roundTrips;
    };
    const std::vector<Case> cases = {
        // The root and the object at its caret; that object's caret, size and
        // kind; the paragraph's text and the objects at its caret.
        {"after a word", 0, 9, -1, -1, TextAtCursor{"Dear team", ", see " + kObject}, 3},
        {"at a paragraph's end", 1, -1, -1, 30, TextAtCursor{"agraph ends here", ""}, 3},
        // Down once more into the link, then its paragraph's text after it.
        {"after the link, the caret inside it (Firefox)", 0, 15, 5, -1, TextAtCursor{"alpha", ""},
         6},
        // The link, which does not hold the caret, stands for its text: found,
        // its kind and size, its text.
        {"after the link, the caret beside it (Chromium)", 0, 16, -1, -1,
         TextAtCursor{" team, see alpha", ""}, 7},
        {"no object says where its caret is", 1, -1, -1, -1, TextAtCursor{"\n", "\n"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Editor editor;
        editor.root->caret = c.root;
        editor.first->caret = c.first;
        editor.link->caret = c.link;
        editor.second->caret = c.second;
        const auto [read, roundTrips] = editor.readCounting(c.root);
        EXPECT_EQ(shown(read), shown(c.expected));
        EXPECT_EQ(roundTrips, c.roundTrips);
    }
}

TEST(RichTextCaret, AnObjectThatCannotBeReadStaysUnknown) {
    {
        SCOPED_TRACE("a link that does not answer");
        Editor editor;
        editor.root->caret = 0;
        editor.first->caret = 16;
        editor.link->silent = true;
        EXPECT_EQ(shown(editor.read(0, 0)), shown(TextAtCursor{"Dear team, see " + kObject, ""}));
    }
    {
        SCOPED_TRACE("an image");
        Editor editor;
        editor.root->caret = 0;
        editor.first->caret = 16;
        editor.link->sort = Kind::Other;
        EXPECT_EQ(shown(editor.read(0, 0)), shown(TextAtCursor{"Dear team, see " + kObject, ""}));
    }
    {
        SCOPED_TRACE("a root that does not answer");
        Editor editor;
        editor.root->silent = true;
        EXPECT_EQ(shown(editor.read(0, 0)), shown(std::nullopt));
    }
    {
        SCOPED_TRACE("a caret past the text");
        Editor editor;
        EXPECT_EQ(shown(editor.read(3, 3)), shown(std::nullopt));
    }
}

TEST(RichTextCaret, PlainTextAndASelectionAreReadWhereTheyAre) {
    auto field = std::make_shared<FakeNode>(QStringLiteral("Hello wonderful world"), 5, Kind::Other);
    const auto read = [&field](int from, int to) {
        return test::runTask(textAroundCaret(field, from, to, int(field->value.size())));
    };
    EXPECT_EQ(shown(read(5, 5)), shown(TextAtCursor{"Hello", " wonderful world"}));
    EXPECT_EQ(shown(read(6, 15)), shown(TextAtCursor{"Hello ", " world"})) << "a selection's neighbours";
    // A selection across paragraphs: its neighbours are the paragraphs' ends.
    Editor editor;
    editor.first->caret = 3;
    EXPECT_EQ(shown(editor.read(0, 2)), shown(TextAtCursor{"", ""}));
}

}  // namespace
}  // namespace pralo
