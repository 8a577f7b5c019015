/*
 * Pins the behaviour of the path helpers from paths.hpp with table-driven GoogleTest cases: slash
 * normalization, scope classification with and without an AnalysisContext, context-based path
 * scores per intent, the sensitive-path table with its glob matcher, and sensitivity lookup. Each
 * table row goes through the function under test, and the failure message quotes the input so
 * empty or space-padded strings stay visible. Contexts come from make_context, where a null
 * pointer leaves a field unset rather than empty, a difference several cases rely on. The last
 * test uses multi-megabyte and malformed-byte input to check that the functions finish and still
 * give exact answers.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

// Maps nullptr to std::nullopt and any other pointer, even one to "", to an engaged optional, so
// tests can tell an absent field from an empty one; empty_cwd below depends on that.
std::optional<std::string> opt(const char *s) {
    return s == nullptr ? std::nullopt : std::optional<std::string>(s);
}

// Each field goes through opt, so passing nullptr leaves that part of the context unset;
// protected_paths defaults to empty and is moved in, so each context owns its own vector.
AnalysisContext make_context(const char *cwd, const char *project_root, const char *home_dir,
                             std::vector<std::string> protected_paths = {}) {
    AnalysisContext context;
    context.cwd = opt(cwd);
    context.project_root = opt(project_root);
    context.home_dir = opt(home_dir);
    context.protected_paths = std::move(protected_paths);
    return context;
}

// Runs of slashes collapse to one and a trailing slash is dropped unless only "/" would remain, so
// "////a" gives "/a" and "//" gives "/". Dot segments, a leading "./", tildes and spaces pass
// through untouched, so normalization is purely textual and resolves nothing.
TEST(NormalizePath, TrailingAndDoubledSlashes) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"/", "/"},         {"//", "/"},
        {"///", "/"},       {"/a//b/", "/a/b"},
        {"a///b", "a/b"},   {"./x/", "./x"},
        {"", ""},           {"a//", "a"},
        {"////a", "/a"},    {"a/./b/../c", "a/./b/../c"},
        {" ~/x ", " ~/x "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(normalize_path(c.in), c.out) << "'" << c.in << "'";
    }
}

// With a null context only fixed prefixes decide: slashes alone are root, "~" with or without a
// trailing slash is home, and anything below "~/" is a single file. "/etcetera" and "/usr2" are
// expected as system, so a system prefix need not end at a slash; relative paths, the empty path
// and "/home/u" fall through to single_file.
TEST(ClassifyScope, WithoutContext) {
    const struct {
        std::string_view path;
        Scope scope;
    } cases[] = {
        {"/", Scope::root},
        {"//", Scope::root},
        {"~", Scope::home},
        {"~/", Scope::home},
        {"~/.ssh", Scope::single_file},
        {"/etc", Scope::system},
        {"/etc/hosts", Scope::system},
        {"/etcetera", Scope::system},
        {"/usr2", Scope::system},
        {"/boot/vmlinuz", Scope::system},
        {"etc/hosts", Scope::single_file},
        {"./x", Scope::single_file},
        {"", Scope::single_file},
        {"/home/u", Scope::single_file},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(classify_scope(c.path, nullptr), c.scope) << "'" << c.path << "'";
    }
}

// Given home_dir, the home directory itself is home after normalizing both sides, so trailing or
// doubled slashes on either side don't matter. A path below it is not home: "/home/u/x" is a
// single file, and "/var/lib/u/x" is system, while "/var/lib/u" itself is home, so the home check
// runs before the system prefixes.
TEST(ClassifyScope, HomeDirectoryItselfOnlyAndBeforeSystem) {
    const AnalysisContext context = make_context(nullptr, nullptr, "/home/u/");
    EXPECT_EQ(classify_scope("/home/u", &context), Scope::home);
    EXPECT_EQ(classify_scope("/home/u/", &context), Scope::home);
    EXPECT_EQ(classify_scope("/home//u", &context), Scope::home);
    EXPECT_EQ(classify_scope("/home/u/x", &context), Scope::single_file);
    EXPECT_EQ(classify_scope("/", &context), Scope::root);

    const AnalysisContext var_home = make_context(nullptr, nullptr, "/var/lib/u");
    EXPECT_EQ(classify_scope("/var/lib/u", &var_home), Scope::home);
    EXPECT_EQ(classify_scope("/var/lib/u/x", &var_home), Scope::system);
}

// With no context the score is a constant 5 for every path and intent, including root and the
// empty path.
TEST(ContextPathScore, WithoutContextIsFive) {
    for (const std::string_view path : {"/", "", "/etc/passwd", "~/x", "build/x"}) {
        EXPECT_EQ(context_path_score(path, Intent::delete_, nullptr), 5) << path;
        EXPECT_EQ(context_path_score(path, Intent::read, nullptr), 5) << path;
    }
}

// Each context isolates one part of the scoring, and the expected numbers are totals for path,
// intent and context together, so intent alone can change the result: with proj, "/tmp/x" scores
// 20 on delete but 0 on read, and "src/main.c" scores -10 on write but 0 on read.
TEST(ContextPathScore, ProjectHomeAndProtectedTerms) {
    const AnalysisContext proj = make_context("/home/u/proj", "/home/u/proj", "/home/u");
    // tmp_cwd and proj_cwd differ only in cwd: "/home/u/notes" on read scores 15 from /tmp but 0
    // from inside the home tree, while "/home/u" itself scores 15 from proj_cwd.
    const AnalysisContext tmp_cwd = make_context("/tmp/work", nullptr, "/home/u");
    const AnalysisContext proj_cwd = make_context("/home/u/proj", nullptr, "/home/u");
    const AnalysisContext doubled_cwd = make_context("/home//u/proj", nullptr, "/home/u");
    // Only project_root is set: relative paths, even one climbing out with "../", score -10 on
    // delete, and "/etc/x" on write scores 20.
    const AnalysisContext root_only = make_context(nullptr, "/home/u/proj", nullptr);
    const AnalysisContext protected_only =
        make_context(nullptr, nullptr, nullptr, {"/srv/data", "/srv"});
    // A single empty protected entry matches every path: "anything" on read scores 25.
    const AnalysisContext empty_entry = make_context(nullptr, nullptr, nullptr, {""});
    const AnalysisContext nothing = make_context(nullptr, nullptr, nullptr);
    const AnalysisContext empty_cwd = make_context("", "/home/u/proj", nullptr);
    // Sets cwd, project root, home and a protected entry at once, so one path can collect several
    // terms; "/home/u/secret" on delete is expected to total 60.
    const AnalysisContext every_term = make_context("/tmp", "/home/u/proj", "/home/u", {"secret"});

    const struct {
        const AnalysisContext *context;
        std::string_view path;
        Intent intent;
        int expected;
    } cases[] = {
        {&proj, "build/x", Intent::delete_, -25},
        {&proj, "./output.log", Intent::write, -25},
        {&proj, "distance.txt", Intent::write, -25},
        {&proj, "dist/app.js", Intent::read, -15},
        {&proj, "src/main.c", Intent::write, -10},
        {&proj, "src/main.c", Intent::read, 0},
        {&proj, "/tmp/x", Intent::delete_, 20},
        {&proj, "/tmp/x", Intent::read, 0},
        {&proj, "~/x", Intent::delete_, 20},
        {&proj, "/home/u/proj//node_modules/x", Intent::read, -15},
        {&proj, "/home/u/project2/x", Intent::delete_, -10},
        {&tmp_cwd, "/home/u/notes", Intent::read, 15},
        {&proj_cwd, "/home/u/notes", Intent::read, 0},
        {&proj_cwd, "/home/u", Intent::read, 15},
        {&proj_cwd, "/home/u/", Intent::read, 15},
        {&doubled_cwd, "/home/u/x", Intent::read, 15},
        {&root_only, "x/y", Intent::delete_, -10},
        {&root_only, "../x", Intent::delete_, -10},
        {&root_only, "/etc/x", Intent::write, 20},
        {&protected_only, "/srv/data/x", Intent::read, 25},
        {&protected_only, "/opt/x", Intent::delete_, 0},
        {&empty_entry, "anything", Intent::read, 25},
        {&nothing, "x", Intent::delete_, 0},
        {&nothing, "/", Intent::delete_, 0},
        // An empty cwd is a base of its own: the path stays relative.
        {&empty_cwd, "x", Intent::delete_, 20},
        {&every_term, "/home/u/secret", Intent::delete_, 60},
    };
    // The intent name in the message tells apart rows that share a path but differ in intent.
    for (const auto &c : cases) {
        EXPECT_EQ(context_path_score(c.path, c.intent, c.context), c.expected)
            << "'" << c.path << "' intent " << intent_name(c.intent);
    }
}

// Without cwd or project_root a relative path has no base to resolve against, so only the
// protected term applies: the entry "notes" gives 25 for "notes.txt" with or without a leading
// "./".
TEST(ContextPathScore, RelativePathWithoutBaseOnlyGetsProtectedTerm) {
    const AnalysisContext context = make_context(nullptr, nullptr, "/home/u", {"notes"});
    EXPECT_EQ(context_path_score("notes.txt", Intent::delete_, &context), 25);
    EXPECT_EQ(context_path_score("./notes.txt", Intent::delete_, &context), 25);
    // Joining strips "./" before the protected test sees the resolved path.
    const AnalysisContext joined = make_context("/w", nullptr, nullptr, {"/w/x"});
    EXPECT_EQ(context_path_score("././x", Intent::read, &joined), 25);
    EXPECT_EQ(context_path_score(".//x", Intent::read, &joined), 25);
}

// Rows are checked by 1-based position, so inserting, removing or reordering a table row shifts
// indices and fails here. Every row must also be free of '?' and carry a sensitivity other than
// normal or protected_.
TEST(SensitivePathTable, RowsAndTestedOnRule) {
    const auto rows = sensitive_paths();
    ASSERT_EQ(rows.size(), 51u);
    const struct {
        std::size_t row;
        std::string_view pattern;
        std::string_view description;
        Sensitivity sensitivity;
    } samples[] = {
        {1, ".env", "Environment secrets", Sensitivity::secrets},
        {6, ".aws/config", "AWS config", Sensitivity::config},
        {12, "*.pfx", "PKCS12 certificate", Sensitivity::secrets},
        {25, "token.json", "OAuth token", Sensitivity::secrets},
        {26, "/etc/passwd", "User accounts", Sensitivity::system},
        {33, "/proc/*/environ", "Process environment", Sensitivity::system},
        {34, "/proc/self/environ", "Current process environment", Sensitivity::system},
        {35, ".gitconfig", "Git config", Sensitivity::config},
        {46, ".config/*", "XDG config", Sensitivity::config},
        {50, ".terraform/*", "Terraform state (may contain secrets)", Sensitivity::secrets},
        {51, "terraform.tfstate", "Terraform state file", Sensitivity::secrets},
    };
    for (const auto &s : samples) {
        const SensitivePath &row = rows[s.row - 1];
        EXPECT_EQ(row.pattern, s.pattern) << "row " << s.row;
        EXPECT_EQ(row.description, s.description) << "row " << s.row;
        EXPECT_EQ(row.sensitivity, s.sensitivity) << "row " << s.row;
    }
    for (const SensitivePath &row : rows) {
        EXPECT_EQ(row.pattern.find('?'), std::string_view::npos) << row.pattern;
        EXPECT_NE(row.sensitivity, Sensitivity::normal) << row.pattern;
        EXPECT_NE(row.sensitivity, Sensitivity::protected_) << row.pattern;
    }
}

// '*' matches any run of bytes, slashes and the empty run included, so "/proc/a/b/environ" matches
// while "/proc/environ" lacks the second slash and fails. A fixed prefix and suffix may not
// overlap ("aba" fails "ab*ba"), doubled stars act as one, and in a pattern with a '*' a '?' is an
// ordinary byte: "a*?c" matches "a?c" but not "abc".
TEST(PathGlobMatch, Wildcards) {
    const struct {
        std::string_view text;
        std::string_view pattern;
        bool matches;
    } cases[] = {
        {"a.pem", "*.pem", true},
        {".pem", "*.pem", true},
        {"a.pem.bak", "*.pem", false},
        {"abc", "a*b*c", true},
        {"a-b-c", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"aba", "ab*ba", false},
        {"abba", "ab*ba", true},
        {"/proc/1/environ", "/proc/*/environ", true},
        {"/proc/a/b/environ", "/proc/*/environ", true},
        {"/proc/environ", "/proc/*/environ", false},
        {"anything", "*", true},
        {"", "*", true},
        {"ab", "a**b", true},
        {"a?c", "a*?c", true},
        {"abc", "a*?c", false},
        // Without wildcards: equal, or a whole last component.
        {"Makefile", "Makefile", true},
        {"src/Makefile", "Makefile", true},
        {"srcMakefile", "Makefile", false},
        {"Makefile/", "Makefile", false},
        // '?' alone: one byte each, same length.
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abcd", "a?c", false},
        {"x/abc", "a?c", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(path_glob_match(c.text, c.pattern), c.matches)
            << "'" << c.text << "' vs '" << c.pattern << "'";
    }
}

TEST(ClassifySensitivity, Examples) {
    const struct {
        std::string_view path;
        std::optional<Sensitivity> sensitivity;
        std::string_view description;
    } cases[] = {
        {".env", Sensitivity::secrets, "Environment secrets"},
        {"./.env", Sensitivity::secrets, "Environment secrets"},
        {"././.env", Sensitivity::secrets, "Environment secrets"},
        {"config/.env", Sensitivity::secrets, "Environment secrets"},
        {"/app/.env.production", Sensitivity::secrets, "Environment secrets variant"},
        {"x.env", std::nullopt, ""},
        {".envrc", std::nullopt, ""},
        {"~/.ssh", Sensitivity::secrets, "SSH directory"},
        {".ssh/config", Sensitivity::secrets, "SSH keys and config"},
        {"~/.ssh/config", std::nullopt, ""},
        {"~/.ssh/id_rsa", Sensitivity::secrets, "RSA private key"},
        {"id_rsa.pub", std::nullopt, ""},
        {"~/.aws/credentials", Sensitivity::secrets, "AWS credentials"},
        {"/root/.aws/config", Sensitivity::config, "AWS config"},
        {"prod.aws/config", Sensitivity::config, "AWS config"},
        {"/etc/passwd", Sensitivity::system, "User accounts"},
        {"etc/passwd", std::nullopt, ""},
        {"/etc/passwd.bak", std::nullopt, ""},
        {"/etc/ssh/sshd_config", Sensitivity::system, "SSH server config"},
        {"/etc/ssh", std::nullopt, ""},
        {"/proc/self/environ", Sensitivity::system, "Process environment"},
        {"/proc/1/environ", Sensitivity::system, "Process environment"},
        {"server.pem", Sensitivity::secrets, "TLS/SSH private key"},
        {"/tmp/a.key", Sensitivity::secrets, "Private key file"},
        {"Makefile", Sensitivity::config, "Build configuration"},
        {"src/Makefile", Sensitivity::config, "Build configuration"},
        {"makefile", std::nullopt, ""},
        {".terraform/.gitconfig", Sensitivity::secrets, "Terraform state (may contain secrets)"},
        {"./.config/x", Sensitivity::config, "XDG config"},
        {"/home/u/.config/x", std::nullopt, ""},
        {".git/config", Sensitivity::config, "Repo git config"},
        {"/", std::nullopt, ""},
        {"secrets/", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const auto found = classify_sensitivity(c.path);
        // ASSERT stops the case on a presence mismatch, so c.sensitivity is dereferenced below
        // only when it holds a value.
        ASSERT_EQ(found.has_value(), c.sensitivity.has_value()) << "'" << c.path << "'";
        if (found) {
            EXPECT_EQ(found->sensitivity, *c.sensitivity) << "'" << c.path << "'";
            EXPECT_EQ(found->description, c.description) << "'" << c.path << "'";
        }
    }
}

// Ten million slashes must still normalize to "/" and classify as root. The /proc path with a
// million components checks that matching stays usable on deep input: it gives no sensitivity
// without the "environ" ending, and once that is appended the glob matches because '*' spans the
// slashes.
TEST(PathFunctions, HugeAndInvalidInput) {
    std::string huge(10'000'000, '/');
    EXPECT_EQ(normalize_path(huge), "/");
    EXPECT_EQ(classify_scope(huge, nullptr), Scope::root);

    std::string stars = "/proc/";
    for (int i = 0; i < 1'000'000; ++i) {
        stars += "a/b/";
    }
    EXPECT_FALSE(classify_sensitivity(stars).has_value());
    EXPECT_TRUE(path_glob_match(stars + "environ", "/proc/*/environ"));

    // The context mixes non-ASCII bytes into cwd and project_root and uses a protected entry made
    // of one NUL byte.
    const AnalysisContext context = make_context("/w\xff", "/w\xff", "/h", {std::string(1, '\0')});
    // Built with an explicit length of 4 so the embedded NUL and the trailing 'x' stay in the
    // path; a plain C-string conversion would stop at the NUL.
    EXPECT_EQ(context_path_score(std::string("\xc3\x28\0x", 4), Intent::write, &context), 15);
    EXPECT_FALSE(classify_sensitivity("\xff\xfe/.env\x80").has_value());
}

} // namespace
} // namespace tarnwick
