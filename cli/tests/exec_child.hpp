// For tests that fork: replace the child with `args[0]`, given exactly `env`.
#pragma once

#include <string>
#include <vector>

#include <unistd.h>

namespace tarnwick::cli::test {

[[noreturn]] inline void exec_child(const std::vector<std::string> &args,
                                    std::vector<std::string> &env) {
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(126);
}

} // namespace tarnwick::cli::test
