// The parse entry's work on given texts, re-reading included: the figures the
// parse budget is calibrated on, and whether a text passes it.
//
//   parse_work < lines      (each line one JSON string)
//
// Prints "bytes work over-budget commands seconds" per text, work being the
// runtime's deterministic count summed over every reading of the text.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "parser.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_string()) {
            std::fputs("parse_work: each input line must be a JSON string\n", stderr);
            return 1;
        }
        const std::string text = parsed.get<std::string>();
        const auto start = std::chrono::steady_clock::now();
        const tarnwick::ParsedCommand p = tarnwick::parse_command(text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%zu %llu %d %zu %.4f\n", text.size(),
                    static_cast<unsigned long long>(p.parse_work), p.over_budget ? 1 : 0,
                    p.commands.size(), took.count());
        std::fflush(stdout);
    }
    return 0;
}
