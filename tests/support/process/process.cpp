// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/process/files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Builds the child's "KEY=value" list from the inherited environment with env laid over it; the
// map keeps keys unique and sorted, so a key given in both ends with env's value.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& env)
{
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty())
            all.erase(k);  // an empty value means: not set at all
        else
            all[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : all)
        out.push_back(k + "=" + v);
    return out;
}

// Every all-digit entry of /proc, that is each process id visible here; an unreadable /proc gives
// an empty list, since ec takes the error.
std::vector<int> ProcessIds()
{
    std::vector<int> ids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos)
            ids.push_back(std::stoi(name));
    }
    return ids;
}

// 'Z' for a zombie, 0 when there is no such process.
char ProcessState(int pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the last ')', because the bracketed command name may itself hold ')'; a
    // process already gone reads as empty text and gives 0.
    const auto close = stat.rfind(')');
    char state = 0;
    if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c", &state) != 1)
        return 0;
    return state;
}

}  // namespace

// cond is checked before the deadline, so with timeoutMs 0 it is still tried once.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ShResult Sh(const std::string& command, const std::map<std::string, std::string>& env)
{
    // Each env entry becomes a statement before the command, e.g. {A:"1", B:""} gives "export
    // A='1'; unset B; ".
    std::string prefix;
    for (const auto& [k, v] : env) {
        if (v.empty())
            prefix += "unset " + k + "; ";
        else
            prefix += "export " + k + "='" + v + "'; ";
    }
    // The trailing 2>/dev/null keeps stderr out of the test's output; XdotoolSearch runs its
    // command in a subshell with 2>&1 so it can still read X errors.
    std::string full = prefix + command + " 2>/dev/null";
    FILE* f = popen(full.c_str(), "r");
    ShResult r;
    if (!f)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        r.out.append(buf, n);
    int status = pclose(f);
    // A command ended by a signal reports -1, the same code as a failed popen.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> XdotoolSearch(const std::string& criteria, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> ids;
    // Up to 20 attempts with no pause between them; if every one hits an X error the result is
    // empty, as if nothing matched.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const ShResult r = Sh("(xdotool search " + criteria + " 2>&1)", env);
        if (r.out.find("X Error") != std::string::npos)
            continue;
        std::istringstream in(r.out);
        for (std::string id; in >> id;)
            ids.push_back(id);
        break;
    }
    return ids;
}

// ---------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::string& logFile)
{
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // A copy, because execvpe takes non-const char*; these local strings stay alive until the exec
    // replaces the child.
    std::vector<std::string> args = argv;
    std::vector<char*> argvp;
    for (auto& s : args)
        argvp.push_back(s.data());
    argvp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Both child and parent call setpgid, so the group exists whichever is scheduled first and
        // stop()'s kill(-pid_) never aims at a group not yet made.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        // If the log cannot be opened, stdout and stderr stay those of the test.
        int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execvpe(argvp[0], argvp.data(), envp.data());
        // Reached only when execvpe failed; 127 matches the shell's code for a command not found,
        // and _exit skips atexit handlers and stdio buffers copied by fork.
        _exit(127);
    }
    setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess()
{
    stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
{
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Any child this object already holds is stopped first; other is left with pid_ -1, so its
        // destructor's stop() does nothing.
        stop();
        pid_ = other.pid_;
        status_ = other.status_;
        exited_ = other.exited_;
        other.pid_ = -1;
        other.exited_ = false;
    }
    return *this;
}

bool ChildProcess::running()
{
    return pid_ > 0 && waitExit(0) == -1;
}

// The exit is only looked at here, the child is left a zombie: until it is
// reaped its id cannot be given to another process, nor its process group's
// id to another group, so stop() can still signal the group safely.
int ChildProcess::waitExit(int timeoutMs)
{
    if (pid_ <= 0 || exited_)
        return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        siginfo_t info{};
        // WNOWAIT looks at the exit without reaping it; a failed waitid is recorded as an exit
        // with status -2.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            exited_ = true;
            status_ = -2;
            return status_;
        }
        if (info.si_pid == pid_) {
            exited_ = true;
            // A death by signal maps as a shell reports it: SIGKILL (9) gives 137.
            status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::signal(int sig)
{
    // Only the child itself is signalled, not its group, and not once its exit has been seen.
    if (pid_ > 0 && !exited_)
        kill(pid_, sig);
}

void ChildProcess::stop(int graceMs)
{
    if (pid_ <= 0)
        return;
    if (waitExit(0) == -1) {
        // A negative pid signals the whole group, whose id equals the child's pid because the
        // child leads it.
        kill(-pid_, SIGTERM);
        if (waitExit(graceMs) == -1) {
            kill(-pid_, SIGKILL);
            waitExit(5000);
        }
    }
    // What is left of its process group, while the unreaped child still
    // keeps the group's id from being reused; then the child is reaped.
    kill(-pid_, SIGKILL);
    // Reaping finally frees the pid and group id; pid_ -1 then makes a further stop() or the
    // destructor return at once.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// ---------------------------------------------------------------------------

// swaybg is sway's grandchild, handed to init when sway forks it: its zombie
// waits for init, which may take its time, but it runs no more.
bool ProcessGroupRunning(int group)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadFile(e.path() / "stat");
        // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        // 'X' is a dead process /proc may still list while it is removed; like zombies it does not
        // count as running.
        if (sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z' &&
            state != 'X')
            return true;
    }
    return false;
}

std::vector<int> ProcessesWithEnvironment(const std::string& entry)
{
    std::vector<int> found;
    for (const int pid : ProcessIds()) {
        const std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        size_t start = 0;
        // environ is a NUL-separated list and each whole entry is compared, so "A=/x" does not
        // match "A=/xy".
        while (start < env.size()) {
            size_t end = env.find('\0', start);
            if (end == std::string::npos)
                end = env.size();
            if (env.compare(start, end - start, entry) == 0) {
                const char state = ProcessState(pid);
                if (state && state != 'Z' && state != 'X')
                    found.push_back(pid);
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

std::vector<std::string> MountsBelow(const std::string& path)
{
    // Processes of one namespace share their table: each is read once.
    std::set<std::string> namespaces, mounts;
    for (const int pid : ProcessIds()) {
        std::error_code ec;
        // The link text names the process's mount namespace; a process whose link cannot be read,
        // or whose namespace was already read, is skipped.
        const std::string ns = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ec).string();
        if (ec || !namespaces.insert(ns).second)
            continue;
        std::istringstream table(ReadFile("/proc/" + std::to_string(pid) + "/mountinfo"));
        for (std::string line; std::getline(table, line);) {
            // id parent major:minor root mount-point ...; blanks in names are \040.
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            // The "/" keeps siblings out: for path "/a/b", "/a/b/c" matches but "/a/bc" does not.
            if (fields >> id >> parent >> device >> root >> point &&
                (point == path || point.compare(0, path.size() + 1, path + "/") == 0))
                mounts.insert(point);
        }
    }
    return {mounts.begin(), mounts.end()};
}
