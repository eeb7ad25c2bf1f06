#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The whole of a text file (a server's log, a child's error output); empty when unreadable.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
