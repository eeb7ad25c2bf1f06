/*
 * Runs a private PulseAudio daemon as a direct child, so that a test can kill or freeze it by PID.
 * start() launches it with its socket and log in the temporary directory, then polls with pactl
 * until it answers. kill() reaps the child and sets m_pid back to -1, and the signalling methods
 * act only on a positive m_pid. That lets start() be called again on the same directory.
 */
#include "PulseTestServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "Spawn.h"

namespace {
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& output) {  // The overrides replace inherited values; DISPLAY goes,
                                          // so that no D-Bus session is
    // autolaunched for the X display (a second server would find its bus name taken and exit).
    std::vector<std::string> env = extraEnv;
    const auto overridden = [&](const std::string& entry) {
        // The key keeps its '=', so an override of HOME= replaces HOME alone and not a variable
        // whose name merely begins with HOME.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        if (key == "DISPLAY=") return true;
        for (const std::string& e : extraEnv)
            if (e.compare(0, key.size(), key) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    // These pointers refer into the strings of env, so env must be complete by now: adding to it
    // later could move them.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    SpawnOutput to;
    to.logPath = output;
    pid_t pid = -1;
    spawnProgram(pid, args, to, envp.data());
    return pid;
}

// Reaps the child as well as judging it. The pid > 0 test must come first, since waitpid(-1) would
// wait for any child, the server included.
bool exitedWith0(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
}  // namespace

PulseTestServer::PulseTestServer() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal. If it
    // fails, m_dir stays empty and start() refuses.
    char dirTemplate[] = "/tmp/kelto-pulse-test-XXXXXX";
    if (mkdtemp(dirTemplate)) m_dir = dirTemplate;
}

PulseTestServer::~PulseTestServer() {
    kill();
    if (!m_dir.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool PulseTestServer::start(std::string& error) {
    if (m_dir.empty()) {
        error = "no directory for the test server";
        return false;
    }
    kill();
    const std::string d = m_dir;
    m_pid = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                   "--log-target=file:" + d + "/log",
                   "--load=module-native-protocol-unix socket=" + d + "/native auth-anonymous=1",
                   "--load=module-null-sink sink_name=test norewinds=1 rate=44100 "
                   "format=s16le channels=2"},
                  {"XDG_RUNTIME_DIR=" + d, "PULSE_RUNTIME_PATH=" + d, "HOME=" + d,
                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + d + "/no-bus"},
                  d + "/output");
    if (m_pid < 0) {
        error = std::string("cannot start pulseaudio: ") + std::strerror(errno);
        return false;
    }
    // 250 tries with 20 ms pauses allow about 5 s, plus the time the pactl runs take.
    for (int i = 0; i < 250; ++i) {
        if (exitedWith0(spawn({"pactl", "--server=" + server(), "info"}, {}, "/dev/null")))
            return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The waitpid above has reaped the server, so its PID may be reused and must not be
            // signalled again.
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream log(d + "/log");
    std::stringstream text;
    text << log.rdbuf();
    error = "the test sound server did not start: " + text.str();
    kill();
    return false;
}

void PulseTestServer::kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    // SIGKILL also ends a process stopped by suspend(), so this wait does not need a resume()
    // first.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

void PulseTestServer::suspend() {
    if (m_pid > 0) ::kill(m_pid, SIGSTOP);
}

void PulseTestServer::resume() {
    if (m_pid > 0) ::kill(m_pid, SIGCONT);
}
