// The framework's tests run on the user-interface thread of one offscreen application.
#include <gtest/gtest.h>

#include "platform/afx/afx_test.h"

// The program's application object: icons are loaded through it.
CWinApp testApplication;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    automation::EnsureApplication();
    return RUN_ALL_TESTS();
}
