#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace pralo {

class TextLinkButton;

// The top of the History tab: the dictations that could not be transcribed,
// newest first, each a card saying "Not transcribed — 14:32, 0:05" and why,
// with Try Again (the recording goes through the dictation once more; its
// text lands in History and on the clipboard) and Delete. Real buttons, so
// Tab, Enter and Space reach them and assistive technologies see each card
// as a named group holding two buttons. Follows the kept recordings as they
// change; hidden while there are none. At most fifty are kept, so a card
// each stays small.
//
// The keyboard stays where it was when the rows change: on the same button
// of a row that is still there; on the next row (else what follows the
// section, else the row before) when its row went.
class KeptRecordingsSection : public QWidget {
    Q_OBJECT
public:
    explicit KeptRecordingsSection(QWidget* parent = nullptr);

    // Reads the kept recordings again.
    void reload();
    int rowCount() const { return static_cast<int>(ids_.size()); }
    // The row's Try Again and Delete (tests).
    TextLinkButton* tryAgainButton(int row) const;
    TextLinkButton* deleteButton(int row) const;
    // What comes after the rows on the screen (the list below): the Tab key
    // goes on to it from the last row, and the keyboard goes there when the
    // last row it was on goes.
    void setFollowedBy(QWidget* next);

    // The colours of the texts of our own on a card, readable on it as body
    // text is (4.5:1): the reason line, and Delete, drawn as a button that works.
    static QColor reasonColour();
    static QColor deleteColour();

signals:
    // The user deleted the row titled `title`; the keyboard has moved on.
    void deleted(const QString& title);
    // The keyboard was on the last row, which went, and nothing follows
    // (`withRing`: it wore its ring): the page says where it goes.
    void focusLeft(bool withRing);

private:
    // Puts the Tab order of the rows, then what follows, as they show.
    void orderTabStops();

    QVBoxLayout* rows_;
    QList<QString> ids_;
    QList<QWidget*> cards_;
    QPointer<QWidget> next_;
};

}  // namespace pralo
