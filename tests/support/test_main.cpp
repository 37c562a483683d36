#include <gtest/gtest.h>

#include <QApplication>

// Every test program gets a QApplication (offscreen unless told otherwise) so
// that Qt objects, timers, widgets and coroutines work in tests.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
