#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace pralo {

// The symbol names the onboarding's tables and screens use ("stethoscope",
// "chevron.left", ...), drawn in one colour: from the desktop's icon theme
// where it has a fitting icon, else from a small drawing of our own, so that
// no symbol ever shows as a box.

// Every name `symbolPixmap` knows.
QStringList knownSymbols();
bool isKnownSymbol(const QString& name);

// The symbol at `pixelSize` (logical pixels) in `color`; a null pixmap for an
// unknown name.
QPixmap symbolPixmap(const QString& name, const QColor& color, double pixelSize,
                     qreal devicePixelRatio = 1.0);

}  // namespace pralo
