#pragma once

// "Run this and give me the error text" for the player's commands.

#include <functional>
#include <string>

#include "player/PlayerError.h"

// What the PlayerError thrown by `command` says; empty when it throws none.
inline std::string errorOf(const std::function<void()>& command) {
    try {
        command();
    } catch (const PlayerError& e) {
        return e.what();
    }
    return {};
}
