/*
 * Returns "x11:" and the visible top-level window's hex id on the xcb platform, and an empty
 * string anywhere else.
 */
#include "surfaces/portal_handle.h"

#include <QGuiApplication>
#include <QWidget>

namespace pralo {

QString portalHandle(QWidget* widget) {
    if (!widget || QGuiApplication::platformName() != QLatin1String("xcb")) return QString();
    QWidget* window = widget->window();
    if (!window->isVisible()) return QString();
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

}  // namespace pralo
