/*
 * Runs a host program to its end, passing it a string as standard input and collecting its output,
 * error text and exit status. The program is looked up and its arguments and environment are built
 * before the fork, which leaves the child just redirection and exec. The parent then serves the
 * three pipes from one poll loop until both outputs have closed and the input is done, and reaps
 * the child last.
 */
#include "machine/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace machine {
namespace {

// A name with a slash is returned unchecked. The system folders are added after PATH, so a match
// in PATH wins. Empty PATH parts are skipped and do not mean the current folder.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/local/sbin:/usr/sbin:/sbin";
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(':', pos);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(pos, end - pos);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            if (access(full.c_str(), X_OK) == 0) return full;
        }
        pos = end + 1;
    }
    return {};
}

// The child's environment, built before fork: the child may only call
// async-signal-safe functions, so no setenv there.
std::vector<std::string> child_environment(const Environment& env) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Inherited entries that env redefines are left out, so the child does not see two values
        // for one name.
        bool replaced = false;
        for (const auto& [k, v] : env) replaced = replaced || k == name;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

ProcessResult run_program(const std::vector<std::string>& argv, const std::string& input) {
    return run_program(argv, input, {});
}

ProcessResult run_program(const std::vector<std::string>& argv, const std::string& input,
                          const Environment& env) {
    ProcessResult r;
    if (argv.empty()) return r;
    std::string prog = find_program(argv[0]);
    if (prog.empty()) {
        r.err = argv[0] + ": not found";
        return r;
    }
    int in[2], out[2], err[2];
    // Close-on-exec keeps stray pipe ends out of the new program. If it held the write end of its
    // own input, it would never see the end of it. The copies made by dup2 do not carry the flag
    // and stay open.
    if (pipe2(in, O_CLOEXEC) != 0) return r;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]); close(in[1]);
        return r;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        return r;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings = child_environment(env);
    std::vector<char*> envp;
    // These pointers refer into env_strings, which must stay unchanged until the exec.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(prog.c_str(), args.data(), envp.data());
        // Reached when exec fails, so the caller sees status 127. _exit avoids flushing stdio
        // buffers copied from the parent.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends, or reading the outputs would never
    // reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]); close(out[0]); close(err[0]);
        return r;
    }
    // Feed input and drain both outputs together so no pipe fills and blocks the child.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int in_fd = in[1];
    // Closing at once gives the child an immediate end of input.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    char buf[8192];
    while (out_open || err_open || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        // Closed pipes are left out of the array, so positions shift; -1 marks a pipe not polled
        // this round.
        int io = -1, oo = -1, eo = -1;
        if (in_fd >= 0) { io = n; fds[n++] = {in_fd, POLLOUT, 0}; }
        if (out_open) { oo = n; fds[n++] = {out[0], POLLIN, 0}; }
        if (err_open) { eo = n; fds[n++] = {err[0], POLLIN, 0}; }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, including hang-up and error, so a dead pipe is noticed by the failing
        // write or empty read and then closed.
        if (io >= 0 && fds[io].revents) {
            ssize_t w = write(in_fd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // If the child stops reading early, the write fails, as SIGPIPE is ignored, and the
            // rest of the input is dropped.
            if (w <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if (oo >= 0 && fds[oo].revents) {
            ssize_t k = read(out[0], buf, sizeof buf);
            if (k > 0) r.out.append(buf, static_cast<size_t>(k)); else out_open = false;
        }
        if (eo >= 0 && fds[eo].revents) {
            ssize_t k = read(err[0], buf, sizeof buf);
            if (k > 0) r.err.append(buf, static_cast<size_t>(k)); else err_open = false;
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    int st = 0;
    // A signal can interrupt the wait, so it is repeated until the child is reaped.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal has no exit code and gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace machine
