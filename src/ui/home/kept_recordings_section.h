#pragma once

#include <QList>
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

private:
    QVBoxLayout* rows_;
    QList<QString> ids_;
    QList<QWidget*> cards_;
};

}  // namespace pralo
