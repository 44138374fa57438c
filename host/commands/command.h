// A command of the program as the command table in main.cpp lists it. Each
// command's file declares its options itself, bound to a record of its own,
// so that main.cpp knows a command by this entry alone.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tolvane::host::commands {

// Runs a command whose command line is parsed, with the words after "--"
// (none but for a command that takes them). Returns the exit status, or
// throws HostError with the one-line reason it cannot do its work.
using Perform = std::function<int(std::vector<std::string> words)>;

struct Command {
    const char* name;
    const char* description;  // its line in the program's help
    // Declares the command's options on its subcommand and returns what
    // runs the command with the values they take.
    Perform (*declareOptions)(CLI::App& command);
    bool takesWords = false;  // the words after "--" are the command's
};

}  // namespace tolvane::host::commands
