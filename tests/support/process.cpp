// SPDX-License-Identifier: MIT
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Starts a program or a forked function as a child, collects what it writes, and reads facts about
// live processes from /proc. Start prepares everything, forks, and learns through a close-on-exec
// pipe whether the exec worked; only then does it set `pid_` and launch the reader thread. That
// thread appends to `out_` and `err_` under `mutex_` while the test's thread writes input, sends
// signals and finally calls Wait. Wait reaps the child, joins the reader and stores `result_`, and
// from then on the pid is no longer signalled or queried. The destructor takes the same path for a
// child nobody waited for.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Leaves -1 behind, so closing again does nothing: CloseInput, Wait and the destructor can each
// close `stdin_pipe_`.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Everything from the descriptor that can be read now, appended to `into`.
// False once it reports the end (or an error other than "nothing yet").
bool Drain(int fd, std::string& into, std::mutex& mutex) {
    char buffer[4096];
    // Ends only at end of file or on an error, so the descriptor must be non-blocking; otherwise
    // the read after the last available byte would wait for more.
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Held for the append only, not for the read, so OutputSoFar is never kept waiting by
            // a read.
            std::lock_guard<std::mutex> lock(mutex);
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The time left in the form poll wants. A deadline already past gives 0, since a negative timeout
// would make poll wait forever; the upper bound, about 12 days, keeps the value within int.
int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

}  // namespace

std::vector<std::string> EnvironmentWith(
    std::initializer_list<std::pair<std::string, std::string>> set,
    std::initializer_list<std::string> unset) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Replaced names are dropped here and appended once below, so with A=0 and B=2 in the
        // environment, setting A to 1 gives B=2, A=1. A name in both lists ends up set.
        const bool replaced =
            std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
        const bool removed = std::find(unset.begin(), unset.end(), name) != unset.end();
        if (!replaced && !removed) env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

// The clock is read before Start, so `elapsed` includes the fork and the exec.
Child::Child(const ProcessRequest& request, const ProcessStart& start) : start_(Clock::now()) {
    Start(request, start, nullptr);
}

Child::Child(const std::function<void()>& body, int stdin_fd) : start_(Clock::now()) {
    ProcessRequest request;
    request.stdin_fd = stdin_fd;
    Start(request, {}, &body);
}

void Child::Start(const ProcessRequest& request, const ProcessStart& start,
                  const std::function<void()>* body) {
    // Each failure in Start sets `error_` and leaves `pid_` at -1: started() is then false and
    // Wait hands the text back in `err`.
    if (body == nullptr && request.argv.empty()) {
        error_ = "no argv";
        return;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls until exec (a function child is on its own).
    std::vector<char*> argv;
    // These pointers lead into the request's own strings, which must stay unchanged until the
    // exec.
    for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* cwd = request.cwd.empty() ? nullptr : request.cwd.c_str();

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, exec_error[2] = {-1, -1};
    if ((request.stdin_fd < 0 && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0 || pipe2(exec_error, O_CLOEXEC) != 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        // The ends not opened yet are still -1. `stop_pipe_` is a member, so the destructor closes
        // it.
        for (int fd :
             {in[0], in[1], out[0], out[1], err[0], err[1], exec_error[0], exec_error[1]}) {
            if (fd >= 0) close(fd);
        }
        return;
    }
    const int child_stdin = request.stdin_fd >= 0 ? request.stdin_fd : in[0];

    std::fflush(nullptr);  // or a function child would write the test's pending output again
    const pid_t pid = fork();
    if (pid == 0) {
        // Ignored signals would stay ignored across exec, and a function child would keep the
        // test's handlers.
        for (int s = 1; s < NSIG; ++s) std::signal(s, SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        for (const int s : start.blocked_signals) sigaddset(&mask, s);
        // The mask survives exec as well, so it is replaced as a whole, not added to what the
        // forking thread had blocked.
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (start.own_process_group) setpgid(0, 0);
        // dup2 clears close-on-exec on the three standard descriptors.
        if (dup2(child_stdin, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            (cwd != nullptr && chdir(cwd) != 0)) {
            // Saved first, because the write may change errno.
            const int e = errno;
            (void)!write(exec_error[1], &e, sizeof e);
            // _exit, not exit: the copy must not run the test's exit handlers or flush its
            // streams.
            _exit(127);
        }
        if (body != nullptr) {
            // The Child's own pipe ends would keep the child's input and the
            // reader's pipes from ever ending.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], exec_error[0],
                           exec_error[1], stop_pipe_[0], stop_pipe_[1]}) {
                // Numbers 0 to 2 are the standard streams by now, even if a pipe end once had such
                // a number. Closing `exec_error[1]` here also ends the parent's read, so Start
                // returns without waiting for the body.
                if (fd > 2 && fd != child_stdin) close(fd);
            }
            if (child_stdin > 2) close(child_stdin);
            (*body)();
            // _exit does not flush stdio, so buffered output would be lost without this.
            std::fflush(nullptr);
            _exit(0);
        }
        // Nothing else of the test leaks into the child but what it asked for.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            const int e = errno;
            (void)!write(exec_error[1], &e, sizeof e);
            _exit(127);
        }
        // Has to follow close_range, which marked these descriptors close-on-exec too.
        for (int fd : request.inherit_fds) {
            if (fd > 2) fcntl(fd, F_SETFD, 0);
        }
        // The name is looked up in the PATH of the test's environment, not in that of
        // `request.env`. On success this does not return, and `exec_error[1]` closes by itself.
        execvpe(argv[0], argv.data(), envp.data());
        const int e = errno;
        (void)!write(exec_error[1], &e, sizeof e);
        _exit(127);
    }
    // Also here, so that the group exists before the first SignalGroup.
    if (pid > 0 && start.own_process_group) setpgid(pid, pid);
    // The parent must drop its write ends: with this one open the read below would never see the
    // end, and with the next two open the reader would never see the end of the output.
    close(exec_error[1]);
    CloseFd(in[0]);
    close(out[1]);
    close(err[1]);
    // Still -1 when the request gave a descriptor, which is how WriteInput knows there is no pipe.
    stdin_pipe_ = in[1];
    out_pipe_ = out[0];
    err_pipe_ = err[0];
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(exec_error[0]);
        CloseFd(stdin_pipe_);
        CloseFd(out_pipe_);
        CloseFd(err_pipe_);
        return;
    }
    int exec_errno = 0;
    ssize_t n;
    // Blocks until the exec has happened or failed. No bytes means the child is under way; a whole
    // int is the errno of the failed step. A missing file, for example, sends ENOENT.
    do {
        n = read(exec_error[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    close(exec_error[0]);
    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
        // `pid_` is not set yet, so nothing later would reap this child.
        waitpid(pid, nullptr, 0);
        const std::string what = body != nullptr ? "function child" : request.argv[0];
        error_ = "cannot start " + what + ": " + std::strerror(exec_errno);
        CloseFd(stdin_pipe_);
        CloseFd(out_pipe_);
        CloseFd(err_pipe_);
        return;
    }
    pid_ = pid;
    // A pidfd becomes readable when the process ends, which lets Wait use poll with a time limit.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ < 0) {
        error_ = std::string("pidfd_open: ") + std::strerror(errno);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // Already reaped, so neither the destructor nor Signal may use this pid again.
        pid_ = -1;
        CloseFd(stdin_pipe_);
        CloseFd(out_pipe_);
        CloseFd(err_pipe_);
        return;
    }
    // Affects only the test's read ends; the child's write ends are separate and go on blocking as
    // usual.
    fcntl(out_pipe_, F_SETFL, O_NONBLOCK);
    fcntl(err_pipe_, F_SETFL, O_NONBLOCK);
    reader_ = std::thread([this] { ReadOutput(); });
}

Child::~Child() {
    if (pid_ > 0 && !result_) {
        kill(pid_, SIGKILL);
        // Wait does the reaping and joins the reader, which must be over before the descriptors it
        // polls are closed below.
        Wait(std::chrono::milliseconds(0));
    }
    if (reader_.joinable()) {
        (void)!write(stop_pipe_[1], "x", 1);
        reader_.join();
    }
    CloseFd(stdin_pipe_);
    CloseFd(out_pipe_);
    CloseFd(err_pipe_);
    CloseFd(pidfd_);
    CloseFd(stop_pipe_[0]);
    CloseFd(stop_pipe_[1]);
}

void Child::ReadOutput() {
    // Runs until both pipes have ended, or the stop pipe says the child is
    // gone (a grandchild may hold the pipes open): then takes what is left.
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips negative descriptors. A pipe that has ended would otherwise report a hang-up
        // each time and keep the loop spinning.
        pollfd fds[3] = {{out_open ? out_pipe_ : -1, POLLIN, 0},
                         {err_open ? err_pipe_ : -1, POLLIN, 0},
                         {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, not just POLLIN: a hang-up may come alone, and Drain then finds the
        // end.
        if (fds[0].revents != 0) out_open = Drain(out_pipe_, out_, mutex_);
        if (fds[1].revents != 0) err_open = Drain(err_pipe_, err_, mutex_);
        // Wait writes the stop byte after reaping the child, so all the child wrote is in the
        // pipes by now and one last pass collects it.
        if (fds[2].revents != 0) {
            if (out_open) Drain(out_pipe_, out_, mutex_);
            if (err_open) Drain(err_pipe_, err_, mutex_);
            break;
        }
    }
}

bool Child::WriteInput(std::string_view bytes) {
    if (stdin_pipe_ < 0) return false;
    // A child that closed its input must not kill the test with SIGPIPE:
    // block it on this thread and swallow the one the write raises.
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    bool ok = true;
    while (!bytes.empty()) {
        const ssize_t n = write(stdin_pipe_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) {
                // The blocked SIGPIPE is pending on this thread. It has to be taken before the old
                // mask returns, or it would be delivered then.
                const timespec zero{0, 0};
                sigtimedwait(&pipe_only, nullptr, &zero);
            }
            ok = false;
            break;
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void Child::CloseInput() { CloseFd(stdin_pipe_); }

bool Child::Running() const {
    if (pid_ <= 0 || result_) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped by Wait, which needs its status.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    // With WNOHANG, waitid also succeeds when the child has not ended, and then `si_pid` is 0.
    return info.si_pid == 0;
}

std::string Child::OutputSoFar() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

void Child::SignalGroup(int signal) const {
    // A negative pid addresses the group. Until it is reaped, the child keeps its pid; afterwards
    // the number could belong to another process, hence the test of `result_`.
    if (pid_ > 0 && !result_) kill(-pid_, signal);
}

void Child::Signal(int signal) const {
    if (pid_ > 0 && !result_) kill(pid_, signal);
}

ProcessResult Child::Wait(std::chrono::milliseconds timeout) {
    if (result_) return *result_;
    ProcessResult r;
    if (pid_ <= 0) {
        r.err = error_;
        result_ = r;
        return r;
    }
    // Fixed once, so that interrupted polls do not lengthen the wait.
    const auto deadline = Clock::now() + timeout;
    bool ended = false;
    for (;;) {
        pollfd fd{pidfd_, POLLIN, 0};
        const int n = poll(&fd, 1, Remaining(deadline));
        if (n < 0 && errno == EINTR) continue;
        ended = n > 0;
        break;
    }
    if (!ended) {
        // The child may end by itself just before the kill; `timed_out` and `exited` are then both
        // true, with its real exit code.
        r.timed_out = true;
        kill(pid_, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    if (WIFEXITED(status)) {
        r.exited = true;
        r.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    (void)!write(stop_pipe_[1], "x", 1);
    // After the join nothing is appended any more, so the copies below are complete.
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        r.out = out_;
        r.err = err_;
    }
    CloseFd(stdin_pipe_);
    result_ = r;
    return r;
}

bool AwaitReady(const Child& child, std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& ready) {
    // Asked first, so a condition that already holds wins even if the deadline has passed or the
    // child has ended.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline || !child.Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ProcessResult RunProcess(const ProcessRequest& request, std::string_view input,
                         std::chrono::milliseconds timeout) {
    Child child(request);
    if (!child.started()) return child.Wait(timeout);
    if (request.stdin_fd < 0) {
        // The result is ignored: a child may end without reading its input. The time limit begins
        // only after this write.
        child.WriteInput(input);
        child.CloseInput();
    }
    return child.Wait(timeout);
}

ProcessResult RunFunction(const std::function<void()>& body, int stdin_fd,
                          std::chrono::milliseconds timeout) {
    Child child(body, stdin_fd);
    // Before the wait, so that a body reading its input sees the end at once; with a given
    // `stdin_fd` it does nothing.
    child.CloseInput();
    return child.Wait(timeout);
}

InputPipe::InputPipe(std::string_view bytes, bool keep_writing) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    write_end_ = fds[1];
    // More than the pipe holds would block here; tests give a few bytes.
    if (!bytes.empty() &&
        write(write_end_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    // With the write end closed, a reader gets the bytes and then the end; with it kept open, the
    // reader blocks after the bytes.
    if (!keep_writing) CloseFd(write_end_);
}

InputPipe::~InputPipe() {
    CloseFd(read_end_);
    CloseFd(write_end_);
}

std::string InputPipe::Unread() const {
    std::string left;
    std::mutex unshared;
    // Call it once the child is done: the flag stays set and is shared with any process that
    // inherited this end, and the bytes are consumed, so a second call returns nothing old.
    fcntl(read_end_, F_SETFL, fcntl(read_end_, F_GETFL) | O_NONBLOCK);
    Drain(read_end_, left, unshared);
    return left;
}

UnreadableInputs::UnreadableInputs()
    : directory(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      write_only(open("/dev/null", O_WRONLY | O_CLOEXEC)) {
    if (directory < 0 || write_only < 0) std::abort();  // a broken machine, not a test result
}

UnreadableInputs::~UnreadableInputs() {
    CloseFd(directory);
    CloseFd(write_only);
}

namespace {

// The fields of /proc/<pid>/stat after the command name, from the state on.
std::vector<std::string> StatFields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process that has gone gives an empty vector, which the callers turn into -1, '?' or a
    // skipped entry.
    if (!std::getline(file, line)) return {};
    // The name may itself hold spaces and parentheses, so the last ')' ends it. "12 (a) b) S 1"
    // gives "S", "1": field N of the file is at index N - 3.
    const std::size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return {};
    std::istringstream rest(line.substr(close_paren + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

}  // namespace

long long CpuTicks(pid_t pid) {
    // Fields 14 and 15 of the file (utime, stime); the state is field 3.
    const std::vector<std::string> f = StatFields(pid);
    // 14 - 3 = 11 and 15 - 3 = 12, so 13 entries are needed.
    if (f.size() < 13) return -1;
    return std::stoll(f[11]) + std::stoll(f[12]);
}

long long ReapedChildFaults(pid_t pid) {
    // Field 11 of the file (cminflt).
    const std::vector<std::string> f = StatFields(pid);
    if (f.size() < 9) return -1;
    return std::stoll(f[8]);
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    // With the error code, an unreadable /proc gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::vector<std::string> f = StatFields(std::stoi(name));
        // Index 1 is field 4, the parent's pid. A process that ended since the listing has no
        // fields and is passed over.
        if (f.size() > 1 && std::stoi(f[1]) == pid) children.push_back(std::stoi(name));
    }
    return children;
}

char ProcessState(pid_t pid) {
    const std::vector<std::string> f = StatFields(pid);
    return f.empty() || f[0].empty() ? '?' : f[0][0];
}

long long ContextSwitches(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return -1;
    long long total = 0;
    for (const auto& task : tasks) {
        // A thread that ended meanwhile has no file to open and adds nothing.
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // rfind from position 0 matches only at the start of the line, so the first test does
            // not also catch the "nonvoluntary" line.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}
