#pragma once

#include <map>

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include "platform/pointer_watcher.h"
#include "support/screenshots.h"

namespace pralo::test {

// Stands in for the system-wide click watch: tests press "elsewhere" by hand.
class FakePointerWatcher : public PointerWatcher {
public:
    MonitorId addButtonPressMonitor(PressHandler handler) override {
        const MonitorId id = next_++;
        handlers_.emplace(id, std::move(handler));
        return id;
    }
    void removeMonitor(MonitorId id) override { handlers_.erase(id); }

    void press(QPoint position) {
        const auto handlers = handlers_;
        for (const auto& [id, handler] : handlers) {
            if (handlers_.count(id)) handler(position);
        }
    }
    size_t monitorCount() const { return handlers_.size(); }

private:
    std::map<MonitorId, PressHandler> handlers_;
    MonitorId next_ = 1;
};

// Saves a screenshot of the widget into the test output folder, for people to
// look at; returns the image for pixel probes.
inline QImage screenshot(QWidget* widget, const QString& name) {
    return test::saveScreenshot(widget, QStringLiteral("surfaces"), name);
}

// The colour of a pixel as (r, g, b, a) in 0…255, premultiplication undone.
inline QColor pixelAt(const QImage& image, int x, int y) {
    return image.convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace pralo::test
