// Scope and context term of a path, from its text alone.
#include <array>
#include <string_view>

#include "paths.hpp"
#include "text_search.hpp"

namespace tarnwick {

namespace {

// classify_scope matches these as plain text prefixes, with no check for a following '/', so
// "/usr" covers "/usr/bin" and any other path whose text begins with "/usr".
constexpr std::array<std::string_view, 10> system_prefixes = {
    "/etc", "/usr", "/bin", "/sbin", "/lib", "/var", "/opt", "/proc", "/sys", "/boot",
};

// Throwaway outputs of a build: changing them inside the project is cheap.
constexpr std::array<std::string_view, 10> build_output_prefixes = {
    "dist",   "build", "target", "out",         "tmp",
    ".cache", ".next", ".nuxt",  "__pycache__", "node_modules",
};

bool is_write_or_delete(Intent intent) {
    return intent == Intent::write || intent == Intent::delete_;
}

// Removes every leading "./", so "././a" becomes "a"; a lone "." is kept as it is.
std::string_view strip_leading_dot_slash(std::string_view text) {
    while (text.starts_with("./")) {
        text.remove_prefix(2);
    }
    return text;
}

std::string resolve(const std::string &n, const AnalysisContext &context) {
    if (!n.empty() && (n.front() == '/' || n.front() == '~')) {
        return n;
    }
    // cwd wins whenever it is set, even when it is empty; in that case the path stays relative and
    // project_root is never tried. Example: cwd "/w/" and n "./src" join to "/w/src".
    const std::optional<std::string> &base = context.cwd ? context.cwd : context.project_root;
    if (!base || base->empty()) {
        return n;
    }
    std::string joined = normalize_path(*base);
    joined.push_back('/');
    joined.append(strip_leading_dot_slash(n));
    return normalize_path(joined);
}

} // namespace

std::string normalize_path(std::string_view path) {
    // Trailing slashes are removed first, but a lone "/" is kept; then each run of slashes
    // collapses to one, so "a//b///" gives "a/b" and "///" gives "/".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    // Repeated "//" -> "/" replacement until none is left collapses every run
    // of slashes to one; do it in a single pass.
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

Scope classify_scope(std::string_view path, const AnalysisContext *context) {
    const std::string n = normalize_path(path);
    if (n == "/") {
        return Scope::root;
    }
    // This runs before the system prefixes, so a home such as "/var/home/u" still counts as home
    // when the path equals it exactly. For "~", only the exact text counts, and "~/x" falls
    // through to single_file.
    if (context != nullptr && context->home_dir && n == normalize_path(*context->home_dir)) {
        return Scope::home;
    }
    if (n == "~") {
        return Scope::home;
    }
    for (const std::string_view prefix : system_prefixes) {
        if (n.starts_with(prefix)) {
            return Scope::system;
        }
    }
    return Scope::single_file;
}

std::int16_t context_path_score(std::string_view path, Intent intent,
                                const AnalysisContext *context) {
    if (context == nullptr) {
        return 5;
    }
    const std::string resolved = resolve(normalize_path(path), *context);
    // Worked example with project "/p", cwd "/p" and a write to "dist/a": resolved is "/p/dist/a",
    // inside the project gives -10 and the dist prefix gives -15, so the term is -25.
    std::int16_t term = 0;

    if (context->project_root) {
        const std::string p = normalize_path(*context->project_root);
        if (resolved.starts_with(p)) {
            if (is_write_or_delete(intent)) {
                term -= 10;
            }
            std::string_view rest = std::string_view(resolved).substr(p.size());
            while (rest.starts_with('/')) {
                rest.remove_prefix(1);
            }
            for (const std::string_view prefix : build_output_prefixes) {
                if (rest.starts_with(prefix)) {
                    term -= 15;
                    break;
                }
            }
        } else if (is_write_or_delete(intent)) {
            term += 20;
        }
    }

    if (context->home_dir && context->cwd) {
        const std::string h = normalize_path(*context->home_dir);
        // The working directory is compared as the caller wrote it.
        if (resolved.starts_with(h) && (!context->cwd->starts_with(h) || resolved == h)) {
            term += 15;
        }
    }

    // Each protected entry is searched for within the resolved path; the first hit adds 25 and
    // stops the loop, so several matches still add only 25.
    for (const std::string &entry : context->protected_paths) {
        if (find_linear(resolved, entry) != std::string_view::npos) {
            term += 25;
            break;
        }
    }
    return term;
}

} // namespace tarnwick
