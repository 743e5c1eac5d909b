#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#ifdef SKYLOUPE_WIDGET_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char** argv) {
    // Tests never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifndef SKYLOUPE_KEYRING_TESTS
    // Nor the user's keyring: neither the tests nor the programs they start find a session bus. The
    // keyring tests bring a bus and a keyring of their own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
#endif
    // GStreamer: the plugins the program uses and one registry of them for every test (see
    // tests/CMakeLists.txt); the programs that tests start inherit both.
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", SKYLOUPE_TEST_GST_PLUGINS);
    qputenv("GST_PLUGIN_PATH_1_0", "");
    qputenv("GST_REGISTRY_1_0", SKYLOUPE_TEST_GST_REGISTRY);
    // A runtime folder as a session has one, the owner's alone, where the environment brings none.
    QTemporaryDir runtimeFolder;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder.path()));
    }
    testing::InitGoogleTest(&argc, argv);
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
