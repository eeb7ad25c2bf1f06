#include "tests/kits/PulseTestServer.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/kits/ReadFile.h"

PulseTestServer::PulseTestServer(Kind kind, bool defaultGraph) : m_defaultGraph(defaultGraph) {
    const char* suite = std::getenv("KELTO_TEST_SOUND_SERVER");
    m_pipewire = kind == Kind::PipeWire ||
                 (kind == Kind::Suite && suite && std::string(suite) == "pipewire");
    char dirTemplate[] = "/tmp/kelto-sound-test-XXXXXX";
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
    error = "the test sound server did not start: " + readFile(m_dir + "/script.log");
    kill();
    return false;
}

int PulseTestServer::pid() const {
    std::string pid;
    if (!m_running || !script("pid " + m_dir, pid) || pid.empty()) return 0;
    return std::stoi(pid);
}

void PulseTestServer::signalServer(int signal) {
    if (const int serverPid = pid()) ::kill(static_cast<pid_t>(serverPid), signal);
}

void PulseTestServer::kill() {
    if (!m_running) return;
    signalServer(SIGKILL);
    std::string ignored;
    script("stop " + m_dir, ignored);
    m_running = false;
}

void PulseTestServer::suspend() { signalServer(SIGSTOP); }

void PulseTestServer::resume() { signalServer(SIGCONT); }
