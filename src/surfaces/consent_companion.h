#pragma once

#include <optional>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace pralo {

// Asks the desktop for its consent to press keys (see askPasteConsent) with
// a card of the program's own beside its question, saying what the question
// is for and what to answer. The question is asked over the card's window,
// which opens without taking the keyboard beside `near`'s window where that is
// a window the person works in (the onboarding, the home window; moved aside
// to make room where the screen has too little, and back once the card goes),
// else over its middle (the ready notice, the pill; null: the screen's
// middle); it follows the question where the window system shows it (GNOME
// hangs it from the top of the window that asks: the window then leaves it
// room and speaks below it) and goes once the desktop has answered. Nothing
// is asked, and nothing shows, while a question is open already or where none
// can be asked.
void askPasteConsentBeside(QWidget* near);

// Between the window and the card beside it.
inline constexpr int kBesideGap = 16;

// Where the card of `size` goes on the screen's `area`: beside the window
// framed `beside` (to its right, else to its left, else both side by side in
// the middle, the window moved to `windowMovedTo`), or over the middle of
// `over`'s top, or of the screen's.
struct CompanionPlacement {
    QPoint card;
    std::optional<QPoint> windowMovedTo;
};
CompanionPlacement companionPlacement(const QRect& area, const std::optional<QRect>& beside,
                                      const std::optional<QRect>& over, const QSize& size);

// The window beside an open question, if one shows (tests).
QWidget* consentCompanion();

}  // namespace pralo
