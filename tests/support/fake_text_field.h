#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include "platform/clipboard.h"
#include "platform/focus_reader.h"
#include "platform/key_injector.h"
#include "support/peer_answers.h"

namespace pralo::test {

// A focused text field in another application, as far as synthetic keys and
// the clipboard reach it: Shift+Left extends the selection one user-perceived
// character back from the cursor, Paste replaces the selection with the
// clipboard's text (read from it, unless the field takes no text). Lets tests
// check what the user would end up seeing.
class FakeTextField {
public:
    explicit FakeTextField(QString content = {});

    QString text() const { return text_; }
    QString selectedText() const;
    void setText(const QString& content);  // cursor at the end, nothing selected
    // Selects from `anchor` to `cursor` (the cursor alone where they are equal).
    void select(qsizetype anchor, qsizetype cursor);
    // The field as the accessibility bus tells it: its text, its selection
    // and the text on each side of the selection (of the cursor), in the
    // application "editor" (its window's id).
    FocusedElement asFocusedElement() const;

    class Injector : public KeyInjector {
    public:
        explicit Injector(FakeTextField& field) : field_(field) {}
        bool isAvailable() const override { return true; }
        bool targetIsTerminal() override { return terminal; }
        bool pressChord(KeyChord chord) override;
        bool releaseChord(KeyChord chord) override;
        // How long the desktop takes to take the keys sent so far.
        QCoro::Task<bool> keysSent() override {
            co_await desktop.answer();
            co_return !failing;
        }
        PeerAnswers desktop;
        QList<KeyChord> sent;  // every chord pressed, in order
        // Told of every chord as it is pressed, before it acts.
        std::function<void(KeyChord)> onPress;
        bool failing = false;   // every press fails and changes nothing
        bool terminal = false;  // the field's application is a terminal

    private:
        FakeTextField& field_;
    };

    // Counts the field's reads of a setText's text where `seesReads` is set.
    // Reads take `owner`'s time (the application that holds the content).
    class Board : public Clipboard {
    public:
        std::optional<QString> text() const { return content_; }
        QCoro::Task<TextRead> readText(std::chrono::milliseconds) override {
            co_await owner.answer();
            co_return TextRead{true, content_};
        }
        QCoro::Task<std::optional<Snapshot>> readAll(std::chrono::milliseconds) override {
            co_await owner.answer();
            co_return save();
        }
        PeerAnswers owner;
        std::optional<QString> ownText() const override { return content_; }
        void setText(const QString& text) override {
            content_ = text;
            reads_ = 0;
            lastRead_.reset();
            holdsText_ = true;
            ++changes_;
        }
        Snapshot save() const;
        void restore(const Snapshot& snapshot) override;
        bool ownsContent() const override { return true; }
        // Every setText and restore changes hands.
        std::optional<quint64> changeCount() const override { return changes_; }
        std::optional<quint64> textReads() const override {
            return seesReads ? std::optional(reads_) : std::nullopt;
        }
        std::optional<std::chrono::nanoseconds> lastTextReadAt() const override {
            return seesReads ? lastRead_ : std::nullopt;
        }
        bool seesReads = false;

    private:
        friend class FakeTextField;
        std::optional<QString> content_;
        bool holdsText_ = false;
        quint64 reads_ = 0;
        std::optional<std::chrono::nanoseconds> lastRead_;
        quint64 changes_ = 0;
        void read();
    };

    Injector injector{*this};
    Board clipboard;
    // The paste keys reach a window that pastes nothing (and reads nothing).
    bool takesText = true;
    // A paste reads the text as the keys come (to check it) and inserts what
    // the clipboard holds this long later, reading it again, as a browser
    // does; none: it inserts what it read at once.
    std::optional<std::chrono::milliseconds> insertsLater;

private:
    void shiftLeft();
    void paste();
    void insert(const QString& inserted);

    QString text_;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
};

}  // namespace pralo::test
