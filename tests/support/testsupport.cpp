/*
 * Gives tests temporary folders, whole-file reading and writing, and a way to run other programs
 * and collect their output. Machines are built on top of these: one is created per layout by the
 * ntsim binary in a temporary folder, then copied for each test that asks for it.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name is taken, and another is tried; other errors
    // throw.
    for (int i = 0; i < 100; ++i) {
        auto p = base / ("ardentix-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

// The error_code form keeps the destructor from throwing; a folder that cannot be removed is left.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A program that cannot be started gives 127, from the child's _exit. The status stays -1 when
// argv is empty, when pipe, fork or waitpid fails, or when a signal ended the child.
RunResult run(const std::vector<std::string>& argv) {
    RunResult r;
    int fds[2];
    if (argv.empty() || pipe(fds) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Not exit(), which would run the parent's exit handlers and flush its buffered output a
        // second time.
        _exit(127);
    }
    // While the parent holds the write end, read would never report the end. The pipe is drained
    // before waitpid, because a child blocked on a full pipe would not exit.
    close(fds[1]);
    std::array<char, 4096> buf{};
    ssize_t n;
    while ((n = read(fds[0], buf.data(), buf.size())) > 0) r.out.append(buf.data(), static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

std::string ntsim_bin() { return NTSIM_BIN; }

std::filesystem::path make_machine(const std::filesystem::path& folder, const std::string& layout) {
    auto r = run({ntsim_bin(), "create", folder.string(), "--layout", layout});
    EXPECT_EQ(r.status, 0) << r.out;
    return folder;
}

// The statics live until the program ends, when the templates folder is removed. The trailing "/."
// makes cp copy the contents into `folder` instead of a subfolder, and --sparse=always keeps long
// runs of zeros from taking disk space.
void copy_machine(const std::string& layout, const std::filesystem::path& folder) {
    static TempDir templates;
    static std::map<std::string, std::filesystem::path> made;
    if (!made.count(layout)) made[layout] = make_machine(templates.path() / layout, layout);
    std::filesystem::create_directories(folder);
    auto r = run({"cp", "-r", "--sparse=always", (made[layout] / ".").string(), folder.string()});
    EXPECT_EQ(r.status, 0) << r.out;
}

void use_machine(const std::filesystem::path& folder) { setenv("NTSIM_MACHINE", folder.c_str(), 1); }

// In one read: a byte-by-byte copy of a disk image takes seconds under the sanitizers.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(f.gcount()));
    return bytes;
}

void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
