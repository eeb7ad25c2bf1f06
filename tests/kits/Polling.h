#pragma once

// Waiting for a condition with a deadline instead of sleeping a guessed time.

#include <chrono>
#include <functional>
#include <thread>

// True as soon as `done` holds; false if it still does not after `timeoutMs`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

// Lets real time pass while something plays.
inline void letTimePass(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
