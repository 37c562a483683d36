#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace pralo {

class LinkedTextView;

// Puts the text on the clipboard as plain text, replacing whatever was there.
void copyResultText(const QString& text);

// The AI result card: a purple "AI" header with a close button, the answer
// with clickable links, and a Copy button that confirms with "Copied".
class AIResultView : public QWidget {
    Q_OBJECT
public:
    AIResultView(const QString& text, std::function<void()> onCopy, std::function<void()> onDismiss,
                 QWidget* parent = nullptr);

    // Space between the card's edge and what it holds.
    static constexpr int kPadding = 18;
    static constexpr double kCornerRadius = 16;

    const QString& text() const { return text_; }
    bool copied() const { return copied_; }

    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    LinkedTextView* textView() const { return textView_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pressCopy();
    void setCopied(bool copied);

    QString text_;
    std::function<void()> onCopy_;
    std::function<void()> onDismiss_;
    bool copied_ = false;

    QPushButton* copyButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    LinkedTextView* textView_ = nullptr;
};

}  // namespace pralo
