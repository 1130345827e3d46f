// SPDX-License-Identifier: MIT
// Test support: run a real executable, or a function of the test itself, as
// a child process with captured output and a time limit.
//
// A Child starts at construction and is killed (SIGKILL) and reaped at
// destruction if it is still running, so a failing test never leaves one
// behind. Its standard output and standard error are captured as bytes by a
// reader thread, so the child never blocks on a full pipe. Its standard input
// is, by choice:
//   - a pipe that the test writes with WriteInput and closes with CloseInput
//     (the default);
//   - a descriptor the test owns (ProcessRequest::stdin_fd), for example the
//     read end of a pipe already holding bytes, or a FIFO, or /dev/null; the
//     test can look afterwards at what the child left unread.
// The child gets exactly the environment given (see EnvironmentWith), runs in
// `cwd` when that is not empty, keeps no other descriptor of the test, and
// starts with default signal dispositions and an empty signal mask (or the
// signals asked for blocked: one sent before the program's own code runs then
// waits for it instead of killing it in the loader).
//
// Typical use (set the fields one by one: -Wextra warns about designated
// initializers that leave some out):
//   ProcessRequest request;
//   request.argv = {exe};
//   request.cwd = dir;
//   request.env = EnvironmentWith({}, {"DISPLAY", "WAYLAND_DISPLAY"});
//   Child child(request);
//   child.WriteInput("\n");
//   ProcessResult r = child.Wait(std::chrono::seconds(5));
//   EXPECT_TRUE(r.exited); EXPECT_EQ(r.code, 1); EXPECT_EQ(r.out, "...");
//
// Or in one step: RunProcess(request, "input bytes", timeout).
//
// A function runs in a forked copy of the test instead of a program, for code
// that ends the process or needs module state as fresh as at its start:
//   ProcessResult r = RunFunction([] { std::printf("x"); }, input_fd, timeout);
// It keeps the test's descriptors (but not the Child's own pipe ends), its
// standard streams are flushed when it returns, and returning exits with 0.
// Fork only while no other thread of the test runs: the copy has one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ProcessRequest {
    std::vector<std::string> argv;  // argv[0] is the file run: a path, or a name looked up in PATH
    std::string cwd;                // empty: the test's current directory
    std::vector<std::string> env;   // the whole environment, "NAME=value" entries
    int stdin_fd = -1;              // >= 0: the child's standard input (the test keeps its copy)
    std::vector<int> inherit_fds;   // further descriptors the child keeps, at the same numbers
};

// How a Child starts, beyond the request (a separate struct, so that the
// requests written out field by field stay as they are).
struct ProcessStart {
    bool own_process_group = false;    // the child leads a process group of its own
    std::vector<int> blocked_signals;  // held back until the child unblocks them
};

struct ProcessResult {
    bool exited = false;     // ended through exit or _exit (then `code` holds its status)
    int code = -1;           // exit status, when exited
    int signal = 0;          // the signal that ended it, when it was killed
    bool timed_out = false;  // the wait ran out; the test's wait then killed it with SIGKILL
    std::string out;         // everything it wrote to standard output
    std::string err;         // everything it wrote to standard error
    std::chrono::milliseconds elapsed{0};  // from start to the end of the wait
};

// The test's own environment with the `set` entries added or replaced and the
// `unset` names removed.
std::vector<std::string> EnvironmentWith(
    std::initializer_list<std::pair<std::string, std::string>> set,
    std::initializer_list<std::string> unset = {});

class Child {
public:
    explicit Child(const ProcessRequest& request, const ProcessStart& start = {});
    // Runs `body` in the child, with `stdin_fd` (-1: a pipe, as above) as its input.
    explicit Child(const std::function<void()>& body, int stdin_fd = -1);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False when the child could not be started; error() then says why.
    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // Writes to the child's standard input pipe. False when there is no such
    // pipe (stdin_fd was given, or it was closed) or the child no longer reads
    // it. Never raises SIGPIPE in the test.
    bool WriteInput(std::string_view bytes);
    void CloseInput();

    // True while the child has not ended (it is not reaped by this).
    bool Running() const;

    // Standard output captured so far.
    std::string OutputSoFar() const;

    // Waits until the child ends, at most `timeout`; past that it is killed
    // with SIGKILL and the result says timed_out. Only the first call waits;
    // later calls return the same result.
    ProcessResult Wait(std::chrono::milliseconds timeout);

    // Sends a signal to the child (while it has not been reaped).
    void Signal(int signal) const;

    // Sends a signal to the child's process group, as a terminal sends
    // Ctrl-C; only with own_process_group.
    void SignalGroup(int signal) const;

private:
    // `body` null: exec request.argv.
    void Start(const ProcessRequest& request, const ProcessStart& start,
               const std::function<void()>* body);
    void ReadOutput();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_pipe_ = -1;
    int out_pipe_ = -1;
    int err_pipe_ = -1;
    int stop_pipe_[2] = {-1, -1};  // written to make the reader give up after the child ended
    std::string error_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
    std::thread reader_;
    std::optional<ProcessResult> result_;
};

// Waits until `ready()` holds, looking every 10 ms: false when `child`
// ends or `deadline` passes first (a server that never comes up).
bool AwaitReady(const Child& child, std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& ready);

// Starts the child, writes `input` to its standard input (unless request.stdin_fd
// is given), closes it, and waits at most `timeout`.
ProcessResult RunProcess(const ProcessRequest& request, std::string_view input,
                         std::chrono::milliseconds timeout);

// Runs `body` in a child whose standard input is `stdin_fd` (-1: empty) and
// waits at most `timeout`.
ProcessResult RunFunction(const std::function<void()>& body, int stdin_fd,
                          std::chrono::milliseconds timeout);

// A pipe already holding `bytes`, for a child's standard input: its write end
// is closed unless `keep_writing`; both ends are closed at destruction.
// Unread() is what nobody has read from it yet.
class InputPipe {
public:
    explicit InputPipe(std::string_view bytes, bool keep_writing = false);
    ~InputPipe();
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    int read_end() const { return read_end_; }
    int write_end() const { return write_end_; }
    std::string Unread() const;

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

// Inputs that every read fails on, for a child's standard input: a directory
// (EISDIR) and a file opened write-only (EBADF). Closed at destruction.
struct UnreadableInputs {
    UnreadableInputs();
    ~UnreadableInputs();
    UnreadableInputs(const UnreadableInputs&) = delete;
    UnreadableInputs& operator=(const UnreadableInputs&) = delete;

    int directory = -1;
    int write_only = -1;
};

// User plus system CPU time of a live process so far, in clock ticks
// (sysconf(_SC_CLK_TCK) a second), from /proc/<pid>/stat; -1 if unreadable.
long long CpuTicks(pid_t pid);

// Wake-ups of a live process so far: voluntary and involuntary context
// switches of all its threads, from /proc/<pid>/task/*/status; -1 if
// unreadable. A process blocked in a wait adds none; one that polls with
// sleeps adds one per sleep.
long long ContextSwitches(pid_t pid);

// Minor page faults of the children a live process has waited for, from
// /proc/<pid>/stat (cminflt); -1 if unreadable. Every process incurs some,
// so 0 means it has reaped no child.
long long ReapedChildFaults(pid_t pid);

// The processes whose parent is `pid` now, zombies included, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid);

// The one-letter state of a live process ('R' running, 'S' sleeping, ...)
// from /proc/<pid>/stat; '?' if unreadable.
char ProcessState(pid_t pid);
