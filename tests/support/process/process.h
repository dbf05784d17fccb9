// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Processes for the tests: children in process groups of their own, stopped
// however a test ends; shell commands; waiting for a condition; and what
// /proc says of the processes and mounts a session leaves.

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ShResult {
    int code = -1;
    std::string out;
};

// A child process in its own process group.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& logFile = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    int pid() const { return pid_; }
    bool running();
    // Waits up to timeoutMs for the exit; returns the exit code, 128+signal,
    // or -1 when the child is still running.
    int waitExit(int timeoutMs);
    void signal(int sig);
    // SIGTERM to its process group, SIGKILL after a grace period, SIGKILL
    // to whatever of the group is left, then the child is reaped.
    void stop(int graceMs = 2000);

private:
    int pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
};

// Polls cond every 20 ms until it is true or timeoutMs have passed.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs);

// Runs a shell command with the given extra environment; stdout is returned.
ShResult Sh(const std::string& command, const std::map<std::string, std::string>& env = {});

// The windows `xdotool search CRITERIA` finds, by id. xdotool drops its
// whole search with an X error when a window it looks at is destroyed
// meanwhile (a box that has just closed, anywhere on the display): such a
// search is asked again rather than taken as "none".
std::vector<std::string> XdotoolSearch(const std::string& criteria, const std::map<std::string, std::string>& env = {});

// Whether a process of the group is alive (zombies left to init do not count).
bool ProcessGroupRunning(int group);

// Live processes whose environment holds the entry (say "XDG_RUNTIME_DIR=/x"):
// a session's programs, whatever their process group.
std::vector<int> ProcessesWithEnvironment(const std::string& entry);

// Mount points at or below path in any process's view (mount namespaces
// included), from /proc/*/mountinfo.
std::vector<std::string> MountsBelow(const std::string& path);
