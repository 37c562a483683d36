#include <gtest/gtest.h>

#include <QApplication>

// Every test program gets a QApplication (offscreen unless told otherwise) so
// that Qt objects, timers, widgets and coroutines work in tests. Screenshots
// and other files for a person to look at go to $PRALO_TEST_OUTPUT, by default
// the build folder's screenshots folder.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("PRALO_TEST_OUTPUT")) {
        qputenv("PRALO_TEST_OUTPUT", PRALO_TEST_OUTPUT_DEFAULT);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
