/*
 * Builds the error text for a first word that names no command and for an option nobody declared,
 * from what the CLI11 objects hold, so no second list of names needs upkeep. The option path
 * collects the options of the command and its parent, then walks the words from left to right,
 * stepping over values, until a name finds no match. Both paths share one helper for the
 * suggestion. Nothing is stored between calls.
 */
#include "host/commands/command_line_mistakes.h"

#include "host/userbase/name_distance.h"

namespace tolvane::host::commands {
namespace {

// "init, run, demo and messages": the commands as a sentence names them.
std::string CommandNames(const std::vector<std::string>& names) {
    // The first-name test comes before the last-name test, so a single name gets no "and" and an
    // empty list gives an empty sentence.
    std::string sentence;
    for (std::size_t i = 0; i < names.size(); ++i)
        sentence += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return sentence;
}

// Returns an empty string when no known word is close, so a caller can append the result
// unconditionally or test it to choose other wording.
std::string DidYouMean(std::string_view given, const std::vector<std::string>& known, std::string_view prefix) {
    const std::vector<std::string> close = userbase::CloseWords(given, known, 1);
    return close.empty() ? std::string() : "; did you mean " + std::string(prefix) + close.front() + "?";
}

// The options `command` takes, the program's own among them.
std::vector<const CLI::Option*> KnownOptions(const CLI::App& command) {
    std::vector<const CLI::Option*> options = command.get_options();
    if (const CLI::App* program = command.get_parent()) {
        const std::vector<const CLI::Option*> programs = program->get_options();
        options.insert(options.end(), programs.begin(), programs.end());
    }
    return options;
}

const CLI::Option* LongOption(const std::vector<const CLI::Option*>& options, std::string_view name) {
    for (const CLI::Option* option : options)
        for (const std::string& known : option->get_lnames())
            if (known == name) return option;
    return nullptr;
}

const CLI::Option* ShortOption(const std::vector<const CLI::Option*>& options, char letter) {
    for (const CLI::Option* option : options)
        for (const std::string& known : option->get_snames())
            if (known.size() == 1 && known[0] == letter) return option;
    return nullptr;
}

// A flag has a maximum of 0 items, so the word after it is examined as a word of its own.
bool TakesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

}  // namespace

std::string UnknownCommandLine(std::string_view word, const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    // The one meant is enough; the whole list is for a word like none of them.
    const std::string meant = DidYouMean(word, names, "");
    return "unknown command \"" + std::string(word) + "\"" +
           (meant.empty() ? "; the commands are " + CommandNames(names) : meant) + " (see tolvane --help)";
}

std::optional<std::string> UnknownOptionLine(const std::vector<std::string>& words, const CLI::App& command) {
    const std::vector<const CLI::Option*> options = KnownOptions(command);
    std::vector<std::string> longNames;
    for (const CLI::Option* option : options)
        for (const std::string& name : option->get_lnames()) longNames.push_back(name);
    const std::string help = " (see tolvane " + command.get_name() + " --help)";
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] != '-') continue;
        const CLI::Option* option = nullptr;
        if (word[1] == '-') {
            // For "--dir=/tmp" the "=" is at 5, so 3 characters are taken: "dir". Without "=", the
            // count is huge and substr stops at the word's end.
            const std::string name = word.substr(2, word.find('=') - 2);
            option = LongOption(options, name);
            if (option == nullptr) return "unknown option --" + name + DidYouMean(name, longNames, "--") + help;
            if (word.find('=') != std::string::npos) continue;
        } else {
            if (word[1] >= '0' && word[1] <= '9') continue;  // a negative number
            option = ShortOption(options, word[1]);
            if (option == nullptr) return "unknown option -" + std::string(1, word[1]) + help;
            if (word.size() > 2) continue;  // the value joined to the letter
        }
        // Steps over the value in the next word, so that in "--dir -x" the "-x" is not reported as
        // an option.
        if (TakesValue(*option)) ++i;
    }
    return std::nullopt;
}

}  // namespace tolvane::host::commands
