// The built program as a user starts it: on a virtual X display, over an
// ntsim machine. Its window is found, photographed into the build folder and
// closed with the close box's message; the program must end with status 0.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts a program with these variables changed; its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& vars,
            posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (!vars.count(v.substr(0, v.find('=')))) env.push_back(v);
    }
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, a[0], actions, nullptr, a.data(), e.data()) == 0 ? pid : -1;
}

// The exit status, or -1 when it did not end in time (it is then killed).
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

// Xvfb on the first free display, which it names through a pipe.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                     {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The number and its line end come in two writes: the server dies
        // when the pipe closes between them.
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitFor(pid_, 5000ms);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(TabwrightProgram, StartsShowsItsWindowAndClosesCleanly) {
    testsupport::TempDir dir;
    std::filesystem::path machine = testsupport::make_machine(dir.path() / "m", "mixed");
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    std::filesystem::create_directories(dir.path() / "xdg");
    std::filesystem::permissions(dir.path() / "xdg", std::filesystem::perms::owner_all);

    pid_t program = spawn({TABWRIGHT_BIN}, {{"DISPLAY", display.name()},
                                            {"NTSIM_MACHINE", machine.string()},
                                            {"QT_QPA_PLATFORM", "xcb"},
                                            {"LC_ALL", "C"},
                                            {"XDG_RUNTIME_DIR", (dir.path() / "xdg").string()},
                                            {"LSAN_OPTIONS", "suppressions=" TABWRIGHT_LSAN_SUPPRESSIONS}});
    ASSERT_GT(program, 0);
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        testsupport::RunResult r = testsupport::run({"xdotool", "search", "--name", "^Tolvane Partition Table Editor$"});
        if (r.status == 0 && !r.out.empty()) window = r.out.substr(0, r.out.find('\n'));
        else std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(window.empty()) << "no window appeared";

    testsupport::RunResult info = testsupport::run({"xwininfo", "-id", window});
    EXPECT_NE(info.out.find("Map State: IsViewable"), std::string::npos) << info.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.out, m, std::regex("Width: ([0-9]+)[\\s\\S]*Height: ([0-9]+)")));
    EXPECT_GE(std::stoi(m[1]), 600);
    EXPECT_GE(std::stoi(m[2]), 300);

    // Let the first paint finish before the picture is taken.
    std::this_thread::sleep_for(500ms);
    std::filesystem::create_directories(TABWRIGHT_SCREENSHOTS);
    const std::string shot = std::string(TABWRIGHT_SCREENSHOTS) + "/main-form.png";
    testsupport::RunResult grab = testsupport::run({"import", "-window", window, shot});
    ASSERT_EQ(grab.status, 0) << grab.out;
    testsupport::RunResult colours = testsupport::run({"identify", "-format", "%k", shot});
    EXPECT_GT(std::stoi(colours.out), 8) << "the picture is blank";

    testsupport::RunResult closed = testsupport::run({XCLOSE_BIN, window});
    EXPECT_EQ(closed.status, 0) << closed.out;
    EXPECT_EQ(waitFor(program, 20000ms), 0);
}

}  // namespace
