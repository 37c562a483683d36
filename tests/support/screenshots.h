#pragma once

// Pictures for people to look at: <test output>/<subsystem>/<name>.png, where
// the test output is $PRALO_TEST_OUTPUT (every test program's main sets the
// build folder's screenshots folder unless told otherwise).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace pralo::test {

// The folder of a subsystem's pictures, made when missing.
inline QString screenshotDir(const QString& subsystem) {
    const QString dir = qEnvironmentVariable("PRALO_TEST_OUTPUT") + QLatin1Char('/') + subsystem;
    QDir().mkpath(dir);
    return dir;
}

inline void saveScreenshot(const QImage& image, const QString& subsystem, const QString& name) {
    EXPECT_TRUE(
        image.save(screenshotDir(subsystem) + QLatin1Char('/') + name + QStringLiteral(".png")))
        << name.toStdString();
}

// A picture of the widget as it is now (pending layouts first: a button that
// changed its text), saved; the image for pixel probes.
inline QImage saveScreenshot(QWidget* widget, const QString& subsystem, const QString& name) {
    QCoreApplication::sendPostedEvents();
    const QImage image = widget->grab().toImage();
    saveScreenshot(image, subsystem, name);
    return image;
}

}  // namespace pralo::test
