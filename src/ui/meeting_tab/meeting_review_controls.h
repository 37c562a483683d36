#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QWidget>

#include "surfaces/painted_button.h"
#include "surfaces/style.h"

class QLayout;
class QScrollArea;
class QLineEdit;
class QVBoxLayout;
class QVariantAnimation;

namespace pralo {

class FlatButton;

// Small pieces the meeting review and the saved-meeting view are drawn with.

// A symbol of the shared table as a fixed-size label.
QLabel* reviewSymbol(const QString& symbol, const QColor& color, int pixelSize,
                     QWidget* parent = nullptr);

// A chrome-less button of the tab's kind: an optional symbol before the text
// in one colour, optionally on a filled rounded rectangle with padding.
struct ButtonLook {
    QString symbol = {};
    double symbolSize = 10;
    QString text = {};
    FontWeight weight = FontWeight::Medium;
    double textSize = 12;
    QColor color = {};
    QColor fill = {};  // invalid: no background
    double radius = 6;
    QMargins padding = {};
    int spacing = 4;
};
FlatButton* makeButton(const ButtonLook& look, QWidget* parent = nullptr);

// A rounded rectangle with a fill and a one-pixel outline behind its layout.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    RoundedPanel(double radius, QColor fill, QColor outline, QWidget* parent = nullptr);
    void setColors(QColor fill, QColor outline);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor fill_;
    QColor outline_;
};

// A bar standing for text still to come: full width, 12 high.
class PlaceholderBar : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderBar(QColor fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

// The card shown while a language model writes notes: a small spinner and
// `text` in the accent colour over `bars` placeholder bars; on a faint accent
// panel when `onPanel`.
QWidget* makeGeneratingCard(const QString& text, int bars, bool onPanel, QWidget* parent);

// A one-line text field without the desktop's frame, on a transparent ground.
QLineEdit* makeBorderlessField(const QString& placeholder, double pixelSize, QWidget* parent);

// The scrolling middle of a review screen: a frameless vertical scroll area
// (slim overlay indicator) whose content column has insets 20 left and right
// and 12 top and bottom and 16 between blocks; `column` gets that column. The
// scroll range ends at the column's last block, at any width.
QScrollArea* makeContentScroll(QWidget* parent, QVBoxLayout** column);

// Deletes every item of a layout and its widget.
void clearLayout(QLayout* layout);

// A heading with an expand/collapse triangle over a content widget that is
// built by `build` the first time the group is expanded.
class DisclosureGroup : public QWidget {
    Q_OBJECT
public:
    DisclosureGroup(QWidget* heading, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // The content, once built (the caller builds it on `expandedChanged`).
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    PaintedButton* toggle() const { return toggle_; }

signals:
    void expandedChanged(bool expanded);

private:
    PaintedButton* toggle_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
};

// Shows or hides `content` by growing or shrinking its height from or to
// nothing, with an ease-in-out curve of `durationMs`; the content keeps its
// full height and is clipped meanwhile. A change made while the box is not on
// screen, or without `animated`, takes effect at once. Starts hidden.
class RevealBox : public QWidget {
    Q_OBJECT
public:
    RevealBox(QWidget* content, int durationMs, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The state the box is in or on its way to.
    bool isShown() const { return shown_; }
    void setShown(bool shown, bool animated);
    bool isAnimating() const;
    QVariantAnimation* animation() const { return animation_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // The box has come to rest, shown or hidden.
    void settled(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int contentHeight(int width) const;
    void placeContent();
    void settle();

    QWidget* content_;
    QVariantAnimation* animation_;
    int durationMs_;
    bool shown_ = false;
    // The height the current change started from.
    int startHeight_ = 0;
};

}  // namespace pralo
