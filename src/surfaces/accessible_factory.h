#pragma once

#include <QAccessible>
#include <QObject>
#include <QString>

namespace pralo {

// Installs, once, the accessibility factory that gives every widget of class
// `View` (exactly that class: a subclass with a stand-in of its own keeps
// it) the stand-in `make(view)` returns. Install it before anything asks for
// the stand-in of such a widget: what was asked for before stays as it was.
template <class View, class Make>
void installAccessibleFactory(Make make) {
    static const bool installed = [make] {
        static const Make made = make;
        QAccessible::installFactory(
            [](const QString& className, QObject* object) -> QAccessibleInterface* {
                if (className != QLatin1String(View::staticMetaObject.className())) return nullptr;
                auto* view = qobject_cast<View*>(object);
                return view ? made(view) : nullptr;
            });
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace pralo
