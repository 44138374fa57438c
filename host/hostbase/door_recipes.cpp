/*
 * Holds a constant table of how the door is set up on each of five BBS packages, and fills the
 * templates in it. FindDoorRecipe or DoorRecipes gives a recipe, and the text of one of its
 * entries then goes through two fillings: EntryText puts in the entry's own options and drop file
 * type, FilledEntry the paths of the installation. EntryText has to come first, because the
 * options may themselves hold @HOST@.
 */
#include "host/hostbase/door_recipes.h"

#include "host/base/ascii_text.h"

namespace tolvane::host::hostbase {
namespace {

// ENiGMA's socket door keeps the caller's hang-up when another caller's
// drops: its pseudo-terminal door loses it.
constexpr std::string_view kEnigmaPlace =
    "a menu entry of ENiGMA's menu file (config/menus/*.hjson, under menus:), named by an item of the menu that "
    "offers the door";
// The words between @ signs are filled in by this code; {dropFilePath}, {node} and {srvPort} are
// left for ENiGMA. @OPTIONS@ follows the last argument without a comma, so that an entry with no
// options still leaves a well-formed list.
constexpr std::string_view kEnigmaText = R"(tolvaneDoor: {
    desc: TOLVANE
    module: abracadabra
    config: {
        name: TOLVANE
        dropFileType: @DROPFILE@
        cmd: @TOLVANE@
        args: [ "door", "@DIR@", "{dropFilePath}", "--node", "{node}", "--connect", "127.0.0.1:{srvPort}", "--idle-timeout", "60"@OPTIONS@ ]
        io: socket
        encoding: cp437
        nodeMax: 0
    }
}
)";

// The options bring their own leading comma: with /bbs as the host folder the list ends in "60",
// "--host", "enigma:/bbs" ].
constexpr DoorEntry kEnigmaWithAdapter{
    kEnigmaPlace, kEnigmaText,
    "ENiGMA reads nothing back: --host enigma takes the caller's level and transfer figures from "
    "@HOST@/db/user.sqlite3 and keeps a changed level there as a marker group (tolvane.conf's enigma level N = "
    "group NAME lines)",
    R"(, "--host", "enigma:@HOST@")", "DOOR32"};

constexpr DoorEntry kEnigmaWithoutAdapter{
    kEnigmaPlace, kEnigmaText,
    "ENiGMA reads nothing back and writes its own level into the next drop file, so a lowering lasts in TOLVANE's "
    "history only, and DOOR.SYS's files up and down are its constants (the door warns of them); give --host-path "
    "for the adapter, which reads and writes ENiGMA's user base",
    "", "DOOR"};

constexpr std::string_view kSynchronetPlace =
    "SCFG: External Programs, Online Programs, a section, a new program (kept in ctrl/xtrn.ini)";
constexpr std::string_view kSynchronetText = R"(Name                       TOLVANE
Internal Code              TOLVANE
Start-up Directory
Command Line               @TOLVANE@ door @DIR@ %f --node %#@OPTIONS@
Multiple Concurrent Users  Yes
Native Executable          Yes
I/O Method                 Standard
Use Shell or New Context   No
Modify User Data           Yes
Pause After Execution      No
BBS Drop File Type         GAP (extended)  DOOR.SYS (52 lines)
Place Drop File In         Node Directory
)";

// These options start with a space, since @OPTIONS@ follows %# directly on the command line.
constexpr DoorEntry kSynchronetWithAdapter{
    kSynchronetPlace, kSynchronetText,
    "Synchronet reads DOOR.SYS back when Modify User Data is on: --host synchronet writes the new level into its "
    "line 15 and a lowering's minutes into its minute bank, line 42",
    " --host synchronet:@HOST@"};

constexpr DoorEntry kSynchronetWithoutAdapter{
    kSynchronetPlace, kSynchronetText,
    "Synchronet reads DOOR.SYS back when Modify User Data is on: --write-back door.sys rewrites its line 15 (the "
    "level), 18 and 19 (the time left) and 42 (the minute bank)",
    " --write-back door.sys"};

constexpr std::string_view kWwivPlace =
    "wwivconfig: Chains, a new chain (kept as one object of the \"chains\" list of data/chains.json)";
// %C and %N are WWIV's own codes and stay as they are. The options land inside the quoted filename
// value, so they are plain words and must hold no bare quotes.
constexpr std::string_view kWwivText = R"({
    "description": "TOLVANE",
    "filename": "@TOLVANE@ door @DIR@ %C --node %N@OPTIONS@",
    "exec_mode": "STDIO",
    "dir": "bbs",
    "ansi": false,
    "local_only": false,
    "multi_user": true,
    "acs": "",
    "regby": [],
    "usage": 0,
    "local_console_cp437": false,
    "pause": false
}
)";

constexpr DoorEntry kWwivWithAdapter{
    kWwivPlace, kWwivText,
    "WWIV reads no file back but reads data/user.lst again after the chain: --host wwiv writes the new SL into "
    "the caller's record there",
    " --host wwiv:@HOST@"};

constexpr DoorEntry kWwivWithoutAdapter{
    kWwivPlace, kWwivText,
    "WWIV reads nothing back and writes its own SL into the next drop file, so a lowering lasts in TOLVANE's "
    "history only; give --host-path for the adapter, which writes the SL into data/user.lst"};

constexpr DoorEntry kMysticEntry{
    "Mystic's menu editor (mystic -cfg, Editors, Menu Editor): a command of the menu that offers the door; Mystic "
    "writes the drop file in the node's temp folder, which %P names with its trailing slash",
    R"(Command    DD (Exec DOOR.SYS door)
Data       @TOLVANE@ door @DIR@ %PDOOR.SYS --node %1
)",
    "Mystic is not known to read a drop file back: TOLVANE keeps its own row and history of the caller; add "
    "--result FILE for a script of yours that sets the level with Mystic's own tools"};

// DROPFOLDER and NODE have no @ signs and no code here fills them: whoever sets up the door puts
// in Talisman's own words.
constexpr DoorEntry kTalismanEntry{
    "Talisman's door list (doors.toml in its configuration folder), with its own words for the node's drop file "
    "folder and the node in place of DROPFOLDER and NODE",
    R"([[door]]
name = "TOLVANE"
command = "@TOLVANE@ door @DIR@ DROPFOLDER/door32.sys --node NODE"
stdio = true
)",
    "Talisman is not known to read a drop file back: TOLVANE keeps its own row and history of the caller; add "
    "--result FILE for a script of yours that sets the level in Talisman's user base"};

// Only ENiGMA's recipe lists fixed levels; the others pass an empty list, as their levels are set
// on each BBS.
constexpr std::uint16_t kEnigmaLevels[] = {10, 30, 100};

// The order here is the order of DoorKindList and of the search in FindDoorRecipe, so two kinds
// must not differ by case alone. Mystic and Talisman have nullopt for both the host kind and the
// entry with an adapter, so check before using either.
constexpr DoorRecipe kRecipes[] = {
    {"enigma", "ENiGMA 1/2", HostKind::kEnigma, kEnigmaWithAdapter, kEnigmaWithoutAdapter, kEnigmaLevels,
     "ENiGMA derives the level from the caller's groups: 100 for user 1 and the group sysops, 30 for users, 10 for "
     "everyone else",
     "the user ENiGMA's server runs as"},
    {"synchronet", "Synchronet", HostKind::kSynchronet, kSynchronetWithAdapter, kSynchronetWithoutAdapter, {},
     "the security levels of your callers (SCFG: System, Security Levels); Synchronet takes no level of 90 or more "
     "from a door",
     "the user sbbs runs as"},
    {"wwiv", "WWIV", HostKind::kWwiv, kWwivWithAdapter, kWwivWithoutAdapter, {},
     "the SLs of your callers (data/user.lst; data/sl.json gives each its time per logon)", "the user wwivd runs as"},
    {"mystic", "Mystic", std::nullopt, std::nullopt, kMysticEntry, {},
     "the security levels of your callers (Mystic's security level editor)", "the user Mystic's server runs as", true},
    {"talisman", "Talisman", std::nullopt, std::nullopt, kTalismanEntry, {},
     "the security levels of your callers (Talisman's own)", "the user Talisman runs as", true},
};

// The search goes on after the inserted text, so a replacement that holds the word itself, such as
// a path with @DIR@ in it, does not loop. The word must not be empty, as an empty one is found at
// every position.
void ReplaceAll(std::string& text, std::string_view word, std::string_view by) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
}

}  // namespace

std::span<const DoorRecipe> DoorRecipes() { return kRecipes; }

// Compares the short kind and not the display name: "WWIV" finds wwiv, "ENiGMA 1/2" gives nullptr.
// The pointer leads into the constant table, so the caller does not own it.
const DoorRecipe* FindDoorRecipe(std::string_view kind) {
    for (const DoorRecipe& recipe : kRecipes)
        if (base::EqualWithoutAsciiCase(recipe.kind, kind)) return &recipe;
    return nullptr;
}

std::string DoorKindList() {
    std::string list;
    const std::size_t count = std::size(kRecipes);
    // The five kinds give "enigma, synchronet, wwiv, mystic or talisman". The first place is
    // tested before the last, so a lone kind would get no separator.
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(kRecipes[i].kind);
    return list;
}

// For Synchronet with the adapter, "%#@OPTIONS@" becomes "%# --host synchronet:@HOST@", which
// leaves @HOST@ for FilledEntry.
std::string EntryText(const DoorEntry& entry) {
    std::string text(entry.text);
    ReplaceAll(text, "@OPTIONS@", entry.options);
    ReplaceAll(text, "@DROPFILE@", entry.dropFile);
    return text;
}

// Takes any text and not an entry, so it can also fill an entry's note, which EntryText does not
// return: the one for ENiGMA with the adapter names a path under @HOST@.
std::string FilledEntry(std::string_view text, std::string_view program, std::string_view dir, std::string_view host) {
    std::string filled(text);
    ReplaceAll(filled, "@TOLVANE@", program);
    ReplaceAll(filled, "@DIR@", dir);
    ReplaceAll(filled, "@HOST@", host);
    return filled;
}

}  // namespace tolvane::host::hostbase
