#pragma once

#include <memory>

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QStringList>

#include "core/session_keys.h"
#include "surfaces/painted_button.h"

class QLabel;
class QLayout;
class QVBoxLayout;
class QWidget;

namespace pralo {

class AudioRecorder;
class KeyCapView;

// Pieces several set-up steps share.

// Deletes recorded chunk files; files that cannot be deleted are left.
void deleteChunkFiles(const QStringList& files);
// Stops a running recording and deletes what it recorded, unheard.
void dropRecording(std::unique_ptr<AudioRecorder>& recorder);

// A step's column: no margins, no spacing but the gaps the step adds.
QVBoxLayout* stepColumn(QWidget* step);
// A title over a wrapping text, both at the leading edge: the text part of
// the cards.
QVBoxLayout* titleAndText(QWidget* parent, const QString& title, double titleSize,
                          const QString& text, double textSize, int spacing);

// Whether the desktop shows a tray for Tandril's icon.
bool desktopShowsTray();
// A text that points to Tandril's tray icon, for this desktop: the tray
// named as here where the desktop shows one, else the home window, which
// opens in its place when the set-up ends.
QString trayOrHomeWindow(const QString& text);
// A tip of the profession tables, true on this desktop: where the desktop
// runs a command for the trigger, it is pressed, not held (and, while no
// chord runs it, named as "the shortcut below", which the step then offers);
// where text is left on the clipboard, it is not said to be typed.
QString tipForThisDesktop(const QString& text);

// "Do you need help? Reach out here: " and the support address, selectable;
// null when this build has no support address to show.
QLabel* makeHelpLine(QWidget* parent);

// A small capsule button ("Enable"): its title on a faint accent capsule that
// deepens while the pointer is over it.
class CapsuleButton : public PaintedButton {
    Q_OBJECT
public:
    CapsuleButton(const QString& title, QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

// Makes `line` the line that says what a click did (the shortcuts "Add
// Shortcuts" added): a notification to screen readers, hidden while it says
// nothing.
void makeOutcomeLine(QLabel* line);
// Says `text` on such a line: told once as it shows, and once more each time
// it changes; an empty text hides it.
void sayOutcome(QLabel* line, const QString& text);

// Where the desktop runs a command for the trigger and no chord runs it yet,
// a step that needs a chord to press says so (`need`: what for) and offers
// "Add Shortcuts" where one click adds it to the desktop's settings, else the
// command to bind by hand. It shows in place of the step's key cap while no
// chord is there to press; once a click added one, it says what was added
// (told to screen readers) and stays on show beside the key cap.
class ChordOffer : public QWidget {
    Q_OBJECT
public:
    ChordOffer(const QString& need, QWidget* parent = nullptr);
    // What the desktop answers now: on show while no chord is there to
    // press (stepShowsChord), or while it says what a click added.
    void follow(const SessionKeys& keys);
    QString text() const;
    CapsuleButton* addButton() const { return add_; }

private:
    void refresh(const SessionKeys& keys);

    QString need_;
    SessionKeys keys_;
    ShortcutsAddition addition_;  // what a click added, or why nothing could be
    QLabel* line_;
    QLabel* outcome_;
    CapsuleButton* add_;
};

// A key cap is sized by its name: a new name gets a new cap of the same
// base size (`width`, `height`, `fontSize`), in the old one's place in
// `layout`, pressed as the old one was. Nothing changes for the same name.
void renameKeyCap(KeyCapView*& key, const QString& name, int width, int height, double fontSize,
                  QLayout* layout);

// Whether a step that is pressed shows the desktop's chord (true) or, with
// none bound on a desktop that runs a command for the trigger, a ChordOffer.
bool stepShowsChord(const SessionKeys& keys);

// An on/off switch: a capsule track, accent when on, with a white knob that
// glides across over 0.2 s.
class SwitchControl : public PaintedButton {
    Q_OBJECT
    Q_PROPERTY(qreal knob READ knob WRITE setKnob)
public:
    explicit SwitchControl(QWidget* parent = nullptr);
    qreal knob() const { return knob_; }
    void setKnob(qreal knob);
    QSize sizeHint() const override { return {34, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal knob_ = 0;
};

}  // namespace pralo
