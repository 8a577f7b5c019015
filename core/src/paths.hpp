// Paths against the caller's context (scope, context term) and against the
// built-in table of sensitive path patterns. Pure text work: nothing here
// touches the file system, expands '~' or resolves "." and "..".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwick/context.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

// Trailing '/' removed (a lone "/" stays) and every "//" collapsed to "/".
std::string normalize_path(std::string_view path);

// root, home, system or single_file; `context` may be null.
Scope classify_scope(std::string_view path, const AnalysisContext *context);

// The context term of the command score, between -25 and +60; 5 without a context.
std::int16_t context_path_score(std::string_view path, Intent intent,
                                const AnalysisContext *context);

struct SensitivePath {
    std::string_view pattern;
    std::string_view description;
    Sensitivity sensitivity;
};

// The 51 built-in patterns, in table order.
std::span<const SensitivePath> sensitive_paths();

// Whether `pattern` ('*' any run, '?' one byte when no '*' is present)
// matches the whole of `text`; a pattern without wildcards also matches a
// text that ends in '/' followed by it.
bool path_glob_match(std::string_view text, std::string_view pattern);

struct SensitivityMatch {
    Sensitivity sensitivity;
    std::string_view description;
    friend bool operator==(const SensitivityMatch &, const SensitivityMatch &) = default;
};

// The heaviest matching row (the earliest among equals), or nothing.
std::optional<SensitivityMatch> classify_sensitivity(std::string_view path);

} // namespace tarnwick
