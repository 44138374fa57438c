/*
 * Prints advice for setting the door up under another BBS package and changes nothing itself.
 * DeclareDoorSetupOptions binds the options to a shared DoorSetupLine, and the function it returns
 * hands the parsed values to PrintDoorSetup. There a recipe supplies the package's texts, while
 * the file system and, where an adapter can open it, the package's user base supply owners and
 * caller levels. Bad folders and unfit options are thrown as errors before the first line is
 * printed.
 */
#include "host/commands/door_setup_command.h"

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/base/host_error.h"
#include "host/base/shown_text.h"
#include "host/bbsdir/bbs_dir.h"
#include "host/hostbase/door_recipes.h"
#include "host/hostbase/open_host_user_base.h"
#include "host/module_loader/module_loader.h"

namespace tolvane::host::commands {
namespace {

// The parsed options. An optional left unset has a meaning of its own: PrintDoorSetup then works
// the value out or does without it.
struct DoorSetupLine {
    std::string kind;
    std::string dir;
    std::optional<std::string> hostPath;  // the package's folder, for --host KIND:PATH
    std::optional<std::string> user;      // the user the package runs its doors as
    std::optional<std::string> program;   // the tolvane the entry runs
};

// The owner's name, the bare user number when the system has no name for it, or an empty text when
// `path` cannot be looked at. The name is copied at once, because a later getpwuid call may
// overwrite the entry.
std::string OwnerOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return "";
    if (const passwd* entry = ::getpwuid(status.st_uid); entry != nullptr) return entry->pw_name;
    return std::to_string(status.st_uid);
}

// This program, as the host is to start it.
std::string ThisProgram() {
    // When the file is not known the bare name is used, which the host must then find by its own
    // search path.
    const HostResult<std::string> self = module_loader::ThisProgramFile();
    return self ? *self : "tolvane";
}

// The path need not exist. From /srv/bbs, "../door/./a" becomes "/srv/door/a"; the tidying goes by
// the text alone and does not follow symbolic links.
std::filesystem::path AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal();
}

// 10, 20 and 30 give "10, 20 and 30"; a single level stands alone, and an empty list gives an
// empty text.
std::string LevelList(const std::vector<std::uint16_t>& levels) {
    std::string list;
    for (std::size_t i = 0; i < levels.size(); ++i)
        list += (i == 0 ? "" : i + 1 == levels.size() ? " and " : ", ") + std::to_string(levels[i]);
    return list;
}

// The levels the package's callers are at where they are known: its fixed
// ones, or those its adapter reads from its user base.
std::vector<std::uint16_t> KnownLevels(const hostbase::DoorRecipe& recipe, const std::optional<std::filesystem::path>& host) {
    std::vector<std::uint16_t> levels(recipe.fixedLevels.begin(), recipe.fixedLevels.end());
    // Fixed levels win, and without a folder or an adapter there is no user base to read.
    if (!levels.empty() || !host || !recipe.adapter) return levels;
    HostResult<std::unique_ptr<hostbase::HostUserBase>> opened = hostbase::OpenHostUserBase(*recipe.adapter, *host, {});
    // A user base that cannot be opened is no error here: the empty list makes PrintDoorSetup fall
    // back on the recipe's own words.
    if (opened && *opened) return (*opened)->CallerLevels();
    return levels;
}

// One row of the list, its label padded to 13 places so that the texts line up. An empty label
// continues the row above.
void PrintNeed(const std::string& label, const std::string& text) {
    std::cout << fmt::format("  {:<13} {}\n", label, base::EscapeForTerminal(text));
}

int PrintDoorSetup(const DoorSetupLine& line) {
    const hostbase::DoorRecipe& recipe = *hostbase::FindDoorRecipe(line.kind);
    const bbsdir::BbsLayout layout = bbsdir::FindBbsDirectory(line.dir).OrThrow();
    const std::string dir = AbsolutePath(line.dir).string();
    const std::optional<std::filesystem::path> host =
        line.hostPath ? std::optional(AbsolutePath(*line.hostPath)) : std::nullopt;
    if (host && !recipe.adapter)
        throw HostError(Failure::Usage(fmt::format("the door has no adapter for {}: leave --host-path out",
                                                   recipe.package)));
    std::error_code error;
    // The form with an error code returns false instead of throwing, so a path that cannot be
    // reached gets the same message as a missing one.
    if (host && !std::filesystem::is_directory(*host, error))
        throw HostError(fmt::format("--host-path {}: there is no such folder; give the folder {} runs from",
                                    host->string(), recipe.package));
    // The adapter's entry needs both the folder and a recipe text for it; otherwise the plain
    // entry is printed.
    const bool adapted = host && recipe.withAdapter;
    const hostbase::DoorEntry& entry = adapted ? *recipe.withAdapter : recipe.withoutAdapter;
    const std::string hostText = host ? host->string() : "";
    const std::string program = line.program.value_or(ThisProgram());
    const auto filled = [&](std::string_view text) { return hostbase::FilledEntry(text, program, dir, hostText); };

    std::cout << recipe.package << ": " << filled(entry.place) << ":\n\n" << filled(hostbase::EntryText(entry)) << "\n";
    std::cout << "What the door needs:\n";
    PrintNeed("reads back", filled(entry.readBack));
    const std::vector<std::uint16_t> levels = KnownLevels(recipe, host);
    // With levels 10 and 20, fixed ones read "levels 10 and 20 (...)", while those found in the
    // user base read "...: now 10 and 20", being only its present state. Unknown levels leave the
    // recipe's words alone.
    const std::string hostLevels =
        levels.empty()               ? std::string(recipe.levels)
        : recipe.fixedLevels.empty() ? fmt::format("{}: now {}", recipe.levels, LevelList(levels))
                                     : fmt::format("levels {} ({})", LevelList(levels), recipe.levels);
    PrintNeed("limits rows", fmt::format("{}, and each tier's SECURITYn and SECURITYn - 1 in {}", hostLevels,
                                         layout.IniFile().string()));
    const std::string owner = OwnerOf(layout.root);
    // --user wins, then the owner of the package's folder, then the owner of DIR. In the last case
    // `user` equals `owner`, so no chown is advised.
    const std::string user = line.user ? *line.user : host ? OwnerOf(*host) : owner;
    const std::string whose = line.user ? "" : host ? " (the owner of " + hostText + ")" : " (taken to be the owner of DIR)";
    const std::string must = user == owner ? fmt::format("it owns {}, as it must", dir)
                                           : fmt::format("it must own {}, which belongs to {}: chown -R {} {}", dir,
                                                         owner, user, dir);
    PrintNeed("runs as", fmt::format("{}, {}{}; {}", recipe.runsAs, user, whose, must));
    PrintNeed("tolvane.conf", adapted ? fmt::format("host = {}:{}", recipe.kind, hostText)
                                      : fmt::format("door_host = {}", recipe.kind));
    PrintNeed("", "door_user = " + user);
    if (recipe.untried)
        PrintNeed("not tried", fmt::format("the door was not seen running under {}: hold the entry against {}'s own "
                                           "documentation",
                                           recipe.package, recipe.package));
    PrintNeed("then", fmt::format("tolvane check {} says what is still missing", dir));
    return 0;
}

// CLI11 fills the fields while parsing, after this function has returned, so they live in a
// shared_ptr that the returned function keeps alive.
Perform DeclareDoorSetupOptions(CLI::App& command) {
    const auto line = std::make_shared<DoorSetupLine>();
    std::vector<std::string> kinds;
    for (const hostbase::DoorRecipe& recipe : hostbase::DoorRecipes()) kinds.emplace_back(recipe.kind);
    command.footer(
        "Prints the BBS package's own entry for the door on DIR (ENiGMA 1/2's menu block, Synchronet's Online "
        "Programs fields, WWIV's chain, Mystic's menu command, Talisman's door entry), then what the door needs: "
        "the levels to give limits rows for, the user the door runs as and what it must own, the tolvane.conf lines "
        "that let check look at the door. Changes nothing. Exit status: 0, 1 when DIR is no BBS directory, 2 for "
        "bad options.");
    command.add_option("KIND", line->kind, "The BBS package: " + hostbase::DoorKindList() + ".")
        ->required()
        ->check(CLI::IsMember(kinds, CLI::ignore_case));
    command.add_option("DIR", line->dir, "The BBS directory of TOLVANE the door runs on (tolvane init --empty).")
        ->required();
    command.add_option("--host-path", line->hostPath,
                       "The folder the package runs from, for the packages the door has an adapter for (enigma, "
                       "synchronet, wwiv): the entry then names --host KIND:PATH.")
        ->type_name("PATH");
    command.add_option("--user", line->user,
                       "The user the package runs its doors as (default: the owner of --host-path, else of DIR).")
        ->type_name("NAME");
    command.add_option("--program", line->program, "The tolvane the entry starts (default: this one).")
        ->type_name("PATH");
    return [line](std::vector<std::string>) { return PrintDoorSetup(*line); };
}

}  // namespace

const Command kDoorSetupCommand{
    .name = "door-setup",
    .description = "Print a BBS package's entry for running the door on a directory, and what the door needs.",
    .declareOptions = DeclareDoorSetupOptions};

}  // namespace tolvane::host::commands
