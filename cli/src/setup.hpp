// Registering tarnwick with AI coding agents, and removing it again.
#pragma once

#include <expected>
#include <string>

namespace tarnwick::cli {

// Prints its progress; returns the error message when set-up failed.
std::expected<void, std::string> run_setup();
void run_uninstall();

} // namespace tarnwick::cli
