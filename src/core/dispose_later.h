#pragma once

#include <memory>

#include <QMetaObject>
#include <QObject>

namespace pralo {

// Objects whose own callback asks for their end are deleted after that
// callback has returned.
template <typename T>
void disposeLater(QObject* context, std::unique_ptr<T> object) {
    if (!object) return;
    T* raw = object.release();
    QMetaObject::invokeMethod(
        context, [raw] { delete raw; }, Qt::QueuedConnection);
}

}  // namespace pralo
