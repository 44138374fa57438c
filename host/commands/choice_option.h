// An option that takes one of a few names, each standing for a value of the
// command's record. The help shows it as TEXT:{name,...}, and a name not
// among them is refused with the names listed.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvane::host::commands {

template <typename T>
using Choices = std::vector<std::pair<std::string, T>>;

// Binds `value`; an optional stays unset unless the option is given. A
// plain value shows the name it holds as the option's default.
template <typename Stored, typename T>
CLI::Option* AddChoiceOption(CLI::App& command, const std::string& name, Stored& value, Choices<T> choices,
                             const std::string& help) {
    CLI::Option* option = command.add_option(name, value, help)->type_name("TEXT");
    // CLI11 runs a transform before those added already, so IsMember runs
    // first: it refuses any text but a name, in the words of a checked text
    // option (CheckedTransformer alone would take the number behind a name
    // too), and CheckedTransformer then turns the name into its value.
    // The two share one copy of the choices.
    const auto shared = std::make_shared<const Choices<T>>(std::move(choices));
    option->transform(CLI::CheckedTransformer(shared).description(""));
    option->transform(CLI::IsMember(shared));
    if constexpr (!std::is_same_v<Stored, std::optional<T>>)
        for (const auto& [shown, meant] : *shared)
            if (meant == value) option->default_str(shown);
    return option;
}

}  // namespace tolvane::host::commands
