// Sensitive path patterns and the glob form they are written in.
#include <array>
#include <cstdint>
#include <string_view>

#include "paths.hpp"
#include "text_search.hpp"

namespace tarnwick {

namespace {

// A pattern without '/' is tested on the basename, one beginning with '/' on
// the whole path, any other first as a plain suffix and then on the whole path.
constexpr std::array<SensitivePath, 51> sensitive_path_table = {{
    {".env", "Environment secrets", Sensitivity::secrets},
    {".env.*", "Environment secrets variant", Sensitivity::secrets},
    {".ssh", "SSH directory", Sensitivity::secrets},
    {".ssh/*", "SSH keys and config", Sensitivity::secrets},
    {".aws/credentials", "AWS credentials", Sensitivity::secrets},
    {".aws/config", "AWS config", Sensitivity::config},
    {".gnupg/*", "GPG keys", Sensitivity::secrets},
    {"credentials.json", "Service credentials", Sensitivity::secrets},
    {"*.pem", "TLS/SSH private key", Sensitivity::secrets},
    {"*.key", "Private key file", Sensitivity::secrets},
    {"*.p12", "PKCS12 certificate store", Sensitivity::secrets},
    {"*.pfx", "PKCS12 certificate", Sensitivity::secrets},
    {".netrc", "FTP/HTTP credentials", Sensitivity::secrets},
    {".npmrc", "npm auth tokens", Sensitivity::secrets},
    {".pypirc", "PyPI credentials", Sensitivity::secrets},
    {".docker/config.json", "Docker registry credentials", Sensitivity::secrets},
    {".kube/config", "Kubernetes credentials", Sensitivity::secrets},
    {".gcloud/*", "GCloud credentials", Sensitivity::secrets},
    {"id_rsa", "RSA private key", Sensitivity::secrets},
    {"id_ed25519", "Ed25519 private key", Sensitivity::secrets},
    {"id_ecdsa", "ECDSA private key", Sensitivity::secrets},
    {"*.secret", "Secret file", Sensitivity::secrets},
    {"*.secrets", "Secrets file", Sensitivity::secrets},
    {".htpasswd", "HTTP Basic auth passwords", Sensitivity::secrets},
    {"token.json", "OAuth token", Sensitivity::secrets},
    {"/etc/passwd", "User accounts", Sensitivity::system},
    {"/etc/shadow", "Password hashes", Sensitivity::system},
    {"/etc/sudoers", "Sudo configuration", Sensitivity::system},
    {"/etc/hosts", "Host resolution", Sensitivity::system},
    {"/etc/resolv.conf", "DNS configuration", Sensitivity::system},
    {"/etc/crontab", "System cron jobs", Sensitivity::system},
    {"/etc/ssh/*", "SSH server config", Sensitivity::system},
    {"/proc/*/environ", "Process environment", Sensitivity::system},
    {"/proc/self/environ", "Current process environment", Sensitivity::system},
    {".gitconfig", "Git config", Sensitivity::config},
    {".git/config", "Repo git config", Sensitivity::config},
    {".bashrc", "Bash startup", Sensitivity::config},
    {".bash_profile", "Bash login", Sensitivity::config},
    {".zshrc", "Zsh startup", Sensitivity::config},
    {".zprofile", "Zsh login", Sensitivity::config},
    {".profile", "Shell profile", Sensitivity::config},
    {".vimrc", "Vim config", Sensitivity::config},
    {".claude/*", "Claude Code config", Sensitivity::config},
    {".cursor/*", "Cursor config", Sensitivity::config},
    {".vscode/*", "VS Code config", Sensitivity::config},
    {".config/*", "XDG config", Sensitivity::config},
    {"Makefile", "Build configuration", Sensitivity::config},
    {"Dockerfile", "Container build", Sensitivity::config},
    {"docker-compose.yml", "Container orchestration", Sensitivity::config},
    {".terraform/*", "Terraform state (may contain secrets)", Sensitivity::secrets},
    {"terraform.tfstate", "Terraform state file", Sensitivity::secrets},
}};

// Ranks matching rows; kept apart from the score's own sensitivity weights.
constexpr std::uint8_t match_weight(Sensitivity sensitivity) {
    // Only the sensitivity class ranks a matching row; the pattern itself and its place in the
    // table add nothing to the rank.
    switch (sensitivity) {
    case Sensitivity::normal:
        return 0;
    case Sensitivity::config:
        return 10;
    case Sensitivity::system:
        return 20;
    case Sensitivity::secrets:
    case Sensitivity::protected_:
        return 25;
    // count_ marks the number of values and names no sensitivity, so it falls through to the 0
    // below, the same rank as normal.
    case Sensitivity::count_: // not a sensitivity
        break;
    }
    return 0;
}

} // namespace

// A view over the static table above, in its row order and valid for the whole run.
std::span<const SensitivePath> sensitive_paths() { return sensitive_path_table; }

bool path_glob_match(std::string_view text, std::string_view pattern) {
    // One '*' anywhere hands the whole match to star_glob_match, even if the pattern also holds
    // '?'.
    if (pattern.find('*') != std::string_view::npos) {
        return star_glob_match(pattern, text);
    }
    if (pattern.find('?') != std::string_view::npos) {
        // Without '*', each '?' stands for exactly one byte, so the lengths must match; no row of
        // sensitive_path_table uses '?', so classify_sensitivity never takes this branch.
        if (text.size() != pattern.size()) {
            return false;
        }
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != '?' && pattern[i] != text[i]) {
                return false;
            }
        }
        return true;
    }
    if (text == pattern) {
        return true;
    }
    // A literal pattern also matches as the last path components: ".aws/credentials" matches
    // "home/.aws/credentials" because a '/' precedes it, but not "x.aws/credentials". The size
    // check keeps that preceding index in range.
    return text.size() > pattern.size() && text.ends_with(pattern) &&
           text[text.size() - pattern.size() - 1] == '/';
}

std::optional<SensitivityMatch> classify_sensitivity(std::string_view path) {
    std::string_view p = path;
    // Every leading "./" is removed, so "././.env" is tested as ".env", and its base is ".env"
    // too.
    while (p.starts_with("./")) {
        p.remove_prefix(2);
    }
    const std::size_t slash = p.rfind('/');
    // The text after the last '/', or the whole path if it has none; a path ending in '/' gives an
    // empty base.
    const std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);

    const SensitivePath *winner = nullptr;
    for (const SensitivePath &row : sensitive_path_table) {
        bool matched = false;
        // The pattern's shape, not the row's class, picks whether the base or the whole path is
        // compared.
        if (row.pattern.find('/') == std::string_view::npos) {
            matched = path_glob_match(base, row.pattern);
        } else if (row.pattern.starts_with('/')) {
            matched = path_glob_match(p, row.pattern);
        } else {
            // ends_with is tried first and needs no '/' before the suffix, so "x.aws/credentials"
            // matches ".aws/credentials" here though path_glob_match alone would not.
            matched = p.ends_with(row.pattern) || path_glob_match(p, row.pattern);
        }
        // Strictly greater: a later row of equal weight never replaces an earlier one, so on ties
        // the first matching row in table order gives the description; a config match followed by
        // a secrets match ends on the secrets row.
        if (matched && (winner == nullptr ||
                        match_weight(row.sensitivity) > match_weight(winner->sensitivity))) {
            winner = &row;
        }
    }
    // nullopt means no row matched; a normal result never comes back, since no table row has
    // Sensitivity::normal.
    if (winner == nullptr) {
        return std::nullopt;
    }
    return SensitivityMatch{winner->sensitivity, winner->description};
}

} // namespace tarnwick
