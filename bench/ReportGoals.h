#pragma once

// The goals set for our player, checked against the medians of one benchmark run.

#include <string>

#include "bench/BenchResults.h"

// A Markdown section: one line per goal, "met" or "MISSED", with the figures it rests on.
std::string goalsMarkdown(const BenchResults& results);
