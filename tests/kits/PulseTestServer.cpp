/*
 * Runs a throwaway sound server by calling scripts/sound-server through the shell, with all its
 * files in one temporary directory. start() keeps the address the script prints, and the signal
 * methods ask the script for the current PID each time instead of storing one. m_running gates
 * both the PID lookups and kill(), so it is set before the script starts anything and cleared only
 * after the stop. The destructor and a repeated start() both go through kill().
 */
#include "tests/kits/PulseTestServer.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/kits/ReadFile.h"

namespace {
// Neither gone nor a zombie.
bool processAlive(int pid) {
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain spaces or a ')', hence the search from the end. A process that is gone gives an
    // empty text and so counts as dead.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

std::string lastLines(const std::string& text, int count) {
    size_t at = text.size();
    for (int n = 0; n <= count && at > 0; ++n) at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}
}  // namespace

PulseTestServer::PulseTestServer(Kind kind, bool defaultGraph) : m_defaultGraph(defaultGraph) {
    const char* suite = std::getenv("KELTO_TEST_SOUND_SERVER");
    m_pipewire = kind == Kind::PipeWire ||
                 (kind == Kind::Suite && suite && std::string(suite) == "pipewire");
    char dirTemplate[] = "/tmp/kelto-sound-test-XXXXXX";
    // If mkdtemp fails, m_dir stays empty and start() reports it.
    if (mkdtemp(dirTemplate)) m_dir = dirTemplate;
}

PulseTestServer::~PulseTestServer() {
    kill();
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool PulseTestServer::script(const std::string& args, std::string& output) const {
    // The directory comes from mkdtemp: no characters the shell would read.
    const std::string command = std::string(KELTO_SOURCE_DIR) + "/scripts/sound-server " + args +
                                " 2>>" + m_dir + "/script.log";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[512];
    output.clear();
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    // pclose returns the shell's wait status, which is 0 only for a normal exit with code 0.
    return pclose(pipe) == 0;
}

bool PulseTestServer::start(std::string& error) {
    if (m_dir.empty()) {
        error = "no directory for the test server";
        return false;
    }
    kill();
    std::string output;
    const std::string args = std::string("start ") + (m_pipewire ? "pipewire " : "pulseaudio ") +
                             m_dir + (m_defaultGraph ? " default" : " 44100");
    m_running = true;  // whatever part of it started is stopped by kill()
    if (script(args, output) && !output.empty()) {
        m_server = output;
        return true;
    }
    // The log is read before kill(), whose own script calls append to the same file.
    error = "the test sound server did not start: " + readFile(m_dir + "/script.log");
    kill();
    return false;
}

PulseCapture::Options PulseTestServer::monitor() const {
    PulseCapture::Options options;
    // Empty until a start() has succeeded, and an empty server makes the capture use PULSE_SERVER
    // instead, so call this after start().
    options.server = m_server;
    return options;
}

int PulseTestServer::pid() const { return scriptPid("pid"); }

// `pid` names only a process that is still the one started; `recorded-pid` what was started.
int PulseTestServer::scriptPid(const char* command) const {
    std::string pid;
    if (!m_running || !script(std::string(command) + ' ' + m_dir, pid) || pid.empty()) return 0;
    return std::stoi(pid);
}

void PulseTestServer::signalServer(int signal) {
    // The test for 0 matters: ::kill with PID 0 would signal the test's own process group.
    if (const int serverPid = pid()) ::kill(static_cast<pid_t>(serverPid), signal);
}

void PulseTestServer::kill() {
    if (!m_running) return;
    // A server that died on its own is a finding, not a test's doing: its log says why.
    if (const int recorded = scriptPid("recorded-pid");
        recorded > 0 && (pid() == 0 || !processAlive(recorded))) {
        std::fprintf(stderr, "PulseTestServer: the server (PID %d) in %s had died; its log:\n%s\n",
                     recorded, m_dir.c_str(), lastLines(serverLog(), 40).c_str());
    }
    // SIGKILL comes before the script's stop, so clients lose the server abruptly. It also ends a
    // server that suspend() has stopped.
    signalServer(SIGKILL);
    std::string ignored;
    script("stop " + m_dir, ignored);
    // Cleared last, because scriptPid() returns 0 once this is false and the signal above would
    // then reach nobody.
    m_running = false;
}

std::string PulseTestServer::serverLog() const {
    return readFile(m_dir + (m_pipewire ? "/pipewire-pulse.log" : "/log"));
}

void PulseTestServer::suspend() { signalServer(SIGSTOP); }

void PulseTestServer::resume() { signalServer(SIGCONT); }
