#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace pralo {

// The symbols every window and surface shows, by the names the designs give
// them ("xmark", "chart.bar.fill", "stethoscope"), in one table: a freedesktop
// theme icon where the theme has a fitting one, else (or where the theme lacks
// it) a small drawing of our own, so that no symbol ever shows as a box.

// Every name `symbolPixmap` knows, sorted.
QStringList knownSymbols();
bool isKnownSymbol(const QString& name);

// The symbol at `pixelSize` (logical pixels) in one colour `color`, keeping
// its shape; a null pixmap for an unknown name.
QPixmap symbolPixmap(const QString& name, const QColor& color, double pixelSize,
                     qreal devicePixelRatio = 1.0);

// A freedesktop theme icon by name. Platforms without a desktop theme (the
// offscreen one, bare X sessions) get the Adwaita theme.
QIcon themeIcon(const QString& name);

}  // namespace pralo
