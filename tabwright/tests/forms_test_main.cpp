// The forms' tests run on Qt's offscreen platform with the program's own
// font, style and locale, so that what they measure is what users see.
#include "app_setup.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

// Leaks of the system's font and bus libraries, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

namespace {

// The offscreen platform cannot pass a fixed size on to a window manager.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (text.contains("propagateSizeHints")) return;
    fprintf(stderr, "%s\n", qPrintable(text));
    if (type == QtFatalMsg) abort();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("tabwright-xdg-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    qInstallMessageHandler(quiet);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LC_ALL", "C", 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    forms::SetUpApplication(app);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(runtime);
    return result;
}
