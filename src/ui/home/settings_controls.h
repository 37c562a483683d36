#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include "surfaces/painted_button.h"
#include "surfaces/style.h"
#include "ui/home/home_controls.h"

class QComboBox;
class QPainter;
class QPainterPath;
class QLabel;
class QVariantAnimation;

namespace pralo {

// The building blocks the Settings tab's cards are made of.

// A plain-text label in a face, size and colour of its own.
QLabel* makeSettingsLabel(const QString& text, FontWeight weight, double pixelSize,
                          const QColor& color, QWidget* parent);

// A choice among several (a segment, a chip): filled with the accent colour
// and its text white while selected, else the card colour and outline.
void paintChoice(QPainter& painter, const QPainterPath& shape, const QRect& textArea,
                 const QString& text, bool selected);

// Draws a widget and its children at `opacity` (1 removes the effect).
void setDrawnOpacity(QWidget* widget, double opacity);
// The opacity `setDrawnOpacity` gave the widget (1 when none).
double drawnOpacity(const QWidget* widget);

// The title line of a card.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& title, QWidget* parent = nullptr);
    QString title() const;

private:
    QLabel* label_;
};

// A card of the tab: a vertical stack (spacing 10) opening with its section
// header, drawn as a settings card. The object name is "card" + the title.
class SettingsCard : public HomeCard {
    Q_OBJECT
public:
    explicit SettingsCard(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }
    // A faint line between two rows of the card, appended to it.
    HomeDivider* addDivider();
    // Reads again what the card shows from outside the view model (files,
    // the keychain); the tab calls it after each change and when it comes back
    // to the front.
    virtual void refresh() {}

private:
    QString title_;
};

// A switch-style toggle tinted with the accent colour; its knob slides.
class SettingsSwitch : public PaintedButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void moveKnob(bool animated);
    double knob_ = 0;  // 0 off, 1 on
    QVariantAnimation* animation_;
};

// A labelled switch: title and subtitle on the left, the switch on the right.
// `toggledByUser` reports clicks only, never `setOn`.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const;
    void setSubtitle(const QString& subtitle);
    // A switch that cannot be changed now stays where the Tab key and a
    // screen reader meet it, reads as unavailable and says why (the
    // subtitle), and is drawn dimmed; clicks and keys leave it as it is.
    void setAvailable(bool available);
    QString title() const;
    QString subtitle() const;
    SettingsSwitch* toggle() const { return switch_; }

signals:
    void toggledByUser(bool on);

private:
    QLabel* title_;
    QLabel* subtitle_;
    SettingsSwitch* switch_;
};

// A value this window shows but does not change: title and detail on the
// left, the value on the right (selectable, so it can be copied).
class ValueRow : public QWidget {
    Q_OBJECT
public:
    ValueRow(const QString& title, QWidget* parent = nullptr);
    void setContent(const QString& value, const QString& detail);
    QString value() const;
    QString detail() const;

private:
    QLabel* title_;
    QLabel* detail_;
    QLabel* value_;
};

struct PickerEntry {
    QString label;
    QString value;
};

// A picker setting: title and one-line explanation (ending in an ellipsis in a
// row too narrow for it; none when empty), then a pop-up of the tab's one
// picker width; its list opens in the window's colours. A value that no entry
// holds leaves the pop-up without a selection. `chosen` reports the user's choices only.
class PickerRow : public QWidget {
    Q_OBJECT
public:
    PickerRow(const QString& title, const QString& explanation, const QList<PickerEntry>& entries,
              QWidget* parent = nullptr);
    void setEntries(const QList<PickerEntry>& entries);
    void setValue(const QString& value);
    // The selected entry's value; empty when none is selected.
    QString value() const;
    QStringList labels() const;
    void setExplanation(const QString& text, const QColor& color);
    QString explanation() const;
    // The explanation shows only when it says something; call this after
    // setting its label's text directly.
    void showExplanationIfAny();
    // Lets the explanation wrap onto up to `lines` lines, the last ending in
    // an ellipsis when the text is longer; the whole text shows on hover.
    void setExplanationLines(int lines);
    // Whether the explanation ends in an ellipsis at the row's width now.
    bool isExplanationCut() const;
    QComboBox* picker() const { return picker_; }
    QLabel* explanationLabel() const { return explanation_; }

signals:
    void chosen(const QString& value);

private:
    QLabel* explanation_;
    QComboBox* picker_;
    QList<PickerEntry> entries_;
};

// Two or more segments of which one is selected.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(const QList<PickerEntry>& entries, int width, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const { return value_; }
    QAbstractButton* segment(const QString& value) const;

signals:
    void chosen(const QString& value);

private:
    QList<PickerEntry> entries_;
    QList<QAbstractButton*> buttons_;
    QString value_;
};

// One radio row of the Output Mode block: mark, title, example and an
// optional subtitle; the whole row is the click target.
class OutputModeOption : public PaintedButton {
    Q_OBJECT
public:
    OutputModeOption(const QString& title, const QString& example, const QString& subtitle,
                     QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QString title() const { return title_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    int measureHeight(int width) const;

    QString title_;
    QString example_;
    QString subtitle_;
    bool selected_ = false;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

// A button drawn as its text only (and an optional leading symbol), in a face
// and colour of its own; the hand cursor shows it can be pressed.
class TextLinkButton : public PaintedButton {
    Q_OBJECT
public:
    TextLinkButton(const QString& text, FontWeight weight, double pixelSize, const QColor& color,
                   QWidget* parent = nullptr, const QString& symbol = QString());
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QString symbol_;
};

// A full-width bar filled with the accent colour holding a symbol and a text.
class AccentBarButton : public PaintedButton {
    Q_OBJECT
public:
    AccentBarButton(const QString& symbol, const QString& text, int spacing, int inset,
                    QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int spacing_;
    int inset_;
};

// The current input device: its symbol, its name and a hint. It reads the
// device when made and again on every device-change announcement.
class InputDeviceInfoRow : public QWidget {
    Q_OBJECT
public:
    explicit InputDeviceInfoRow(QWidget* parent = nullptr);
    QString deviceLine() const;
    QString hintLine() const;
    bool isExternal() const { return isExternal_; }
    QString symbolName() const;

private:
    void refresh();

    QString deviceName_;
    bool isExternal_ = false;
    QLabel* icon_;
    QLabel* device_;
    QLabel* hint_;
};

// A small spinning indicator.
class SettingsSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSpinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* spin_;
    double angle_ = 0;
};

// A slim progress bar tinted with the accent colour; `fraction` 0 to 1.
class SettingsProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit SettingsProgressBar(QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

}  // namespace pralo
