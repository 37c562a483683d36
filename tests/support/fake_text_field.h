#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "platform/clipboard.h"
#include "platform/key_injector.h"

namespace pralo::test {

// A focused text field in another application, as far as synthetic keys and
// the clipboard reach it: Shift+Left extends the selection one user-perceived
// character back from the cursor, Paste replaces the selection with the
// clipboard's text. Lets tests check what the user would end up seeing.
class FakeTextField {
public:
    explicit FakeTextField(QString content = {});

    QString text() const { return text_; }
    QString selectedText() const;
    void setText(const QString& content);  // cursor at the end, nothing selected

    class Injector : public KeyInjector {
    public:
        explicit Injector(FakeTextField& field) : field_(field) {}
        bool isAvailable() const override { return true; }
        bool pressChord(KeyChord chord) override;
        bool releaseChord(KeyChord chord) override;
        QList<KeyChord> sent;  // every chord pressed, in order
        bool failing = false;  // every press fails and changes nothing

    private:
        FakeTextField& field_;
    };

    class Board : public Clipboard {
    public:
        std::optional<QString> text() const override { return content_; }
        void setText(const QString& text) override { content_ = text; }
        Snapshot save() const override;
        void restore(const Snapshot& snapshot) override;
        bool ownsContent() const override { return true; }

    private:
        std::optional<QString> content_;
    };

    Injector injector{*this};
    Board clipboard;

private:
    void shiftLeft();
    void paste();

    QString text_;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
};

}  // namespace pralo::test
