// Entry point of the window tests: GTK on the test session's display, or a clear failure.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/Gui.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!Windows::EnsureGtk()) {
        std::fprintf(stderr, "No display: run the window tests inside scripts/with-test-session\n");
        return EXIT_FAILURE;
    }
    return RUN_ALL_TESTS();
}
