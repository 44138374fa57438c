// How each BBS package is told to run `tolvane door`: its own configuration
// entry, ready to copy, and what the door needs beside it. The entries are
// data, written once here for `tolvane door-setup` and `check`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/hostbase/host_choice.h"

namespace tolvane::host::hostbase {

// One way of running the door under a package: an entry of the package's own
// configuration in which @TOLVANE@ stands for the program, @DIR@ for
// TOLVANE's directory and @HOST@ for the package's folder. The ways of one
// package share its text: @OPTIONS@ stands for the door's options that
// differ between them, @DROPFILE@ for the drop file asked for.
struct DoorEntry {
    std::string_view place;     // where in the package the entry goes
    std::string_view text;      // the entry, lines ending in '\n'
    std::string_view readBack;  // what the package reads back, and so what the door writes
    std::string_view options = "";
    std::string_view dropFile = "";
};

struct DoorRecipe {
    std::string_view kind;     // as a command line names it: "enigma"
    std::string_view package;  // as lines name it: "ENiGMA 1/2"
    // The kind of --host for the packages the door has an adapter for.
    std::optional<HostKind> adapter;
    std::optional<DoorEntry> withAdapter;  // the entry with --host KIND:@HOST@
    DoorEntry withoutAdapter;
    // The levels the package writes in its drop files whoever the caller is;
    // empty where they are the sysop's own.
    std::span<const std::uint16_t> fixedLevels;
    std::string_view levels;  // where its levels come from, for the limits rows
    std::string_view runsAs;  // the user it runs its doors as
    // Set for a package the door was not seen running under here.
    bool untried = false;
};

// The recipes, in the order `door-setup --help` names them.
std::span<const DoorRecipe> DoorRecipes();

// The recipe of `kind` (letters without case), or nullptr.
const DoorRecipe* FindDoorRecipe(std::string_view kind);

// "enigma, synchronet, wwiv, mystic or talisman".
std::string DoorKindList();

// The entry's text with its way's @OPTIONS@ and @DROPFILE@ put in.
std::string EntryText(const DoorEntry& entry);

// `text` with @TOLVANE@, @DIR@ and @HOST@ replaced.
std::string FilledEntry(std::string_view text, std::string_view program, std::string_view dir, std::string_view host);

}  // namespace tolvane::host::hostbase
