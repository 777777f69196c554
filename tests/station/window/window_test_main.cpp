// The station's window tests run the real window headless, in this process.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "accessible_driver.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // A test closes windows of its own; that ends no test program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The tests read the window as a screen reader does, and with one listening Qt keeps
    // its accessibility switched on (its tables, for one, follow their models only then).
    if (!stationtest::SwitchAccessibilityOn()) {
        std::fprintf(stderr, "Qt's accessibility could not be switched on\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
