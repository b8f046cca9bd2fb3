// The operator window's tests: one QApplication for the whole program, on the
// offscreen platform unless another is chosen. Listing the tests needs no Qt at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
