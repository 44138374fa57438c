/*
 * Reads the saved level changes of one BBS directory and prints them as a table, CSV or JSON. The
 * options are checked while the command line is parsed; ListHistory then opens the user base
 * read-only, brings --since into the form of the stored times and fetches the changes as one list.
 * Each output format is built from that list, and the host's columns or keys are added only when
 * some change carries them.
 */
#include "host/commands/history_command.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/base/host_error.h"
#include "host/commands/json_output.h"
#include "host/commands/text_rows.h"
#include "host/userbase/user_base.h"
#include "host/userbase_open/command_user_base.h"

namespace tolvane::host::commands {
namespace {

struct HistoryOptions {
    std::string dir;
    std::optional<std::string> user;
    std::optional<std::string> since;
    std::string format = "table";  // table, csv or json
};

// "2026-01-31", "2026-01-31T12:00" and the like, compared as the stored
// ISO-8601 UTC times are.
bool IsUtcDate(const std::string& text) {
    // Only the shape is compared. The 'Z' is taken off first, so each form is accepted with or
    // without it, the plain date included.
    std::string_view rest = text;
    if (rest.ends_with('Z')) rest.remove_suffix(1);
    // Each form as a pattern: '#' a digit, 'T' a 'T' or a blank.
    for (const std::string_view shape : {"####-##-##", "####-##-##T##", "####-##-##T##:##", "####-##-##T##:##:##"}) {
        // The four shapes differ in length, so at most one is compared character by character, and
        // the equal size keeps rest[i] in range.
        if (shape.size() != rest.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < shape.size() && matches; ++i) {
            const char c = rest[i];
            matches = shape[i] == '#' ? (c >= '0' && c <= '9') : shape[i] == 'T' ? (c == 'T' || c == ' ') : c == shape[i];
        }
        if (matches) return true;
    }
    return false;
}

// Refused with the command line, as every option's value is: exit status 2.
CLI::Validator UtcDate() {
    // CLI11 takes an empty text as accepted and any other text as the error message.
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            if (IsUtcDate(text)) return {};
            return "takes a UTC date such as 2026-01-31 or 2026-01-31T18:00, not \"" + text + "\"";
        },
        "");
}

int ListHistory(const HistoryOptions& options) {
    const userbase_open::OpenedUserBase userBase =
        userbase_open::OpenUserBaseFor(options.dir, userbase::UserBase::Access::kReadOnly);
    // Comes before the query, so that an unknown name is an error and not an empty history.
    userbase_open::RequireCaller(userBase, options.user);
    std::optional<std::string> since = options.since;
    // Stored times end in 'Z': a bound without it is a prefix of theirs.
    if (since) {
        // For example "2026-01-31 12:00Z" becomes "2026-01-31T12:00". With the 'Z' kept, the bound
        // would sort after "2026-01-31T12:00:30Z", because 'Z' comes after ':', and that change
        // would be missed.
        std::replace(since->begin(), since->end(), ' ', 'T');
        if (since->ends_with('Z')) since->pop_back();
    }
    const std::vector<userbase::LevelChangeRow> changes = userBase.base->ListLevelChanges(options.user, since).OrThrow();
    // Only a history of doors under a host adapter has the host's columns.
    const bool hosts = std::any_of(changes.begin(), changes.end(),
                                   [](const userbase::LevelChangeRow& c) { return c.host.has_value(); });

    if (options.format == "json") {
        // Made an array from the start, so that a history without changes prints as [] and not as
        // null.
        nlohmann::json rows = nlohmann::json::array();
        for (const userbase::LevelChangeRow& c : changes)
            rows.push_back({{"id", c.id}, {"user_name", Shown(c.userName)}, {"node", c.node},
                            {"changed_at", Shown(c.changedAt)},
                            {"old_level", c.oldLevel}, {"new_level", c.newLevel},
                            {"minutes_before", c.minutesBefore}, {"minutes_after", c.minutesAfter},
                            {"num_downloads", c.numDownloads}, {"kb_downloaded", c.kbDownloaded},
                            {"num_uploads", c.numUploads}, {"kb_uploaded", c.kbUploaded}, {"ratio", Shown(c.ratio)}});
        // `rows` has one entry per change in the same order, so the index pairs them. A change
        // without a host gets no host keys at all, unlike the table, where its cells stay blank.
        for (std::size_t i = 0; i < changes.size(); ++i)
            if (const auto& host = changes[i].host) {
                rows[i]["host"] = Shown(host->host);
                rows[i]["host_changed"] = host->changed;
                rows[i]["host_note"] = Shown(host->note);
            }
        PrintJson(rows);
        return 0;
    }
    // The order here must match the cells below and the kinds given to PrintCsv.
    TextRow header = {"changed_at", "node", "user_name", "old_level", "new_level", "minutes_before",
                      "minutes_after", "num_downloads", "kb_downloaded", "num_uploads", "kb_uploaded", "ratio"};
    if (hosts) header.insert(header.end(), {"host", "host_changed", "host_note"});
    std::vector<TextRow> rows;
    for (const userbase::LevelChangeRow& c : changes)
        rows.push_back({Shown(c.changedAt), std::to_string(c.node), Shown(c.userName), std::to_string(c.oldLevel),
                        std::to_string(c.newLevel), std::to_string(c.minutesBefore), std::to_string(c.minutesAfter),
                        std::to_string(c.numDownloads), std::to_string(c.kbDownloaded), std::to_string(c.numUploads),
                        std::to_string(c.kbUploaded), Shown(c.ratio)});
    if (hosts)
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const auto& host = changes[i].host;
            // Blank cells keep the row as wide as the header; "no" means that there was a host and
            // it was not changed.
            rows[i].insert(rows[i].end(), {host ? Shown(host->host) : "", host ? (host->changed ? "yes" : "no") : "",
                                           host ? Shown(host->note) : ""});
        }
    // Tested before emptiness, so CSV output goes through PrintCsv even with no rows; the sentence
    // for an empty history belongs to the table format.
    if (options.format == "csv") {
        using enum CellKind;
        PrintCsv(header, rows, {kText, kFigure, kText, kFigure, kFigure, kFigure, kFigure, kFigure, kFigure, kFigure,
                                kFigure, kText});
    } else if (rows.empty()) {
        std::cout << "No level changes" << (options.user ? " of " + Shown(*options.user) : "")
                  << (since ? " since " + Shown(*since) : "") << ".\n";
    } else {
        PrintTable(header, rows);
    }
    return 0;
}

// The returned function shares the options, since they are filled only after this one has
// returned.
Perform DeclareHistoryOptions(CLI::App& command) {
    const auto options = std::make_shared<HistoryOptions>();
    command.add_option("DIR", options->dir, "The BBS directory.")->required();
    command.add_option("--user", options->user, "Only the changes of this caller (who must exist).");
    command.add_option("--since", options->since, "Only the changes at or after this UTC date or time.")
        ->type_name("DATE")
        ->check(UtcDate());
    command.add_option("--format", options->format, "table, csv or json")
        ->check(CLI::IsMember({"table", "csv", "json"}))
        ->capture_default_str();
    return [options](std::vector<std::string>) { return ListHistory(*options); };
}

}  // namespace

const Command kHistoryCommand{.name = "history",
                              .description = "Show the saved changes of callers' levels, oldest first.",
                              .declareOptions = DeclareHistoryOptions};

}  // namespace tolvane::host::commands
