/*
 * Builds the HTML pages, audit downloads and screen pictures that show a BBS directory in a
 * browser, reading its user base read-only. Pages about callers open the base, have CallerAuditor
 * preview the next run of one caller, a page of them or the whole base, and wrap the markup in
 * Document. Rows lent by a scan are copied into KeptCaller when a page needs them later. The
 * check's findings and the dry run that draws a screen come from child processes of the program
 * itself, each writing into a ScratchFolder. Requests that cannot be met leave as PageRefusal with
 * a status, other failures as exceptions.
 */
#include "host/serve/board_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/base/ascii_text.h"
#include "host/base/child_process.h"
#include "host/base/cp437.h"
#include "host/base/host_error.h"
#include "host/base/regular_files.h"
#include "host/base/user_names.h"
#include "host/bbsdir/database_choice.h"
#include "host/serve/html_text.h"
#include "host/serve/svg_plot.h"
#include "host/sysop_audit/caller_audit.h"
#include "host/sysop_audit/policy_files.h"
#include "host/userbase/caller_pick.h"
#include "host/userbase/name_order.h"
#include "host/userbase/user_base.h"
#include "host/userbase_open/user_base_store.h"

namespace tolvane::host::serve {
namespace {

namespace fs = std::filesystem;

// --near's default, as the audit counts the callers at risk.
constexpr std::uint32_t kNearPercent = 10;
// Taken from the end of the history, since ListLevelChanges gives the oldest change first.
constexpr std::size_t kLastChangesShown = 10;
// Cuts the table alone: the totals and the plot on the History page are made from the whole
// selection before the cut.
constexpr std::size_t kHistoryRowsShown = 1000;
// Bounds the callers a policy preview holds in memory. The tally goes on counting past it, so the
// page can still give the full number.
constexpr std::size_t kPolicyRowsShown = 500;
// The limits of the two child processes. A run that yields no exit status comes back from RunChild
// as -1, which both users of it treat as a failure.
constexpr std::chrono::seconds kDryRunLimit{30};
constexpr std::chrono::seconds kCheckLimit{120};

// Some class names here are data from elsewhere: the words after .mark match the keys Overview
// gives its bars, such as at_risk, and .error and .warning match the severity that FindingsHtml
// puts on a row. Renaming one side alone loses the colour.
constexpr std::string_view kStyle = R"css(
body { font: 15px/1.4 system-ui, sans-serif; margin: 0; color: #1d232b; background: #f6f7f9; }
nav { background: #1f3a5f; padding: 10px 24px; }
nav a { color: #fff; margin-right: 20px; text-decoration: none; font-weight: 600; }
main { padding: 16px 24px; max-width: 1200px; }
h1 { font-size: 22px; margin: 8px 0 12px; }
h2 { font-size: 17px; margin: 20px 0 8px; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #d5d9df; padding: 3px 8px; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
th a { color: inherit; }
.figures td:first-child { font-weight: 600; }
.plot { background: #fff; border: 1px solid #d5d9df; display: block; margin: 6px 0; }
.plot text { font: 12px sans-serif; fill: #1d232b; }
.plot .axis { stroke: #888; }
.plot .level { fill: none; stroke: #1f6feb; stroke-width: 2; }
.mark.raise { fill: #2da44e; } .mark.lower { fill: #cf222e; } .mark.keep { fill: #8c959f; }
.mark.no_ratio { fill: #d4a72c; } .mark.no_settings, .mark.refused { fill: #8250df; }
.mark.at_risk { fill: #e16f24; } .mark.change { fill: #1f6feb; }
.error { color: #cf222e; } .warning { color: #9a6700; }
small.host { color: #57606a; margin-left: 6px; } small.host.not-changed { color: #cf222e; }
form.filters { margin: 8px 0 12px; } form.filters label { margin-right: 12px; }
textarea { font: 13px monospace; width: 100%; }
img.screen { image-rendering: pixelated; border: 1px solid #444; }
p.note { color: #57606a; }
)css";

// --- Page frame -------------------------------------------------------------------

std::string Document(std::string_view title, std::string_view body) {
    // The title is escaped here but `body` goes in as it stands, so whoever builds it must already
    // have escaped each text that comes from the user base, a file or the request.
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
           " - tolvane</title><link rel=\"stylesheet\" href=\"/assets/style.css\"></head><body><nav>"
           "<a href=\"/\">Overview</a><a href=\"/callers\">Callers</a><a href=\"/history\">History</a>"
           "<a href=\"/policy\">Policy preview</a></nav><main>" +
           std::string(body) + "</main></body></html>";
}

// `afterHtml`, already HTML, follows the text in the cell (a host note).
std::string Cell(std::string_view text, bool number = false, std::string_view afterHtml = {}) {
    // `text` is escaped and `afterHtml` is not, so plain text must not be passed as the latter.
    // `number` picks the class that aligns figures to the right.
    return std::string(number ? "<td class=\"n\">" : "<td>") + EscapeHtml(text) + std::string(afterHtml) + "</td>";
}

// The name is encoded twice for the link, in this order: as a query value, so that a space or an
// ampersand stays part of the name, then as HTML for the attribute. The visible text needs the
// second step alone.
std::string CallerLink(std::string_view name) {
    return "<a href=\"/caller?name=" + EscapeHtml(EscapeQueryValue(name)) + "\">" + EscapeHtml(name) + "</a>";
}

// The BBS package a door ran the change under, small, as its record names
// it ("WWIV /srv/wwiv/data/user.lst, user 2" is WWIV): the level the host
// holds, or that it was not changed, the whole record and note on hover.
std::string HostNote(const userbase::LevelChangeRow& change) {
    // A change made without a host gives no note, so the level stands alone in its cell. For a
    // change to level 30 under the record above, the note reads "WWIV 30", or "WWIV not changed"
    // if the host did not take it.
    if (!change.host) return "";
    const std::string& host = change.host->host;
    // A record without a space is kept whole: find then gives npos, and substr takes everything.
    const std::string package = host.substr(0, host.find(' '));
    return std::string("<small class=\"host") + (change.host->changed ? "" : " not-changed") + "\" title=\"" +
           EscapeHtml(host + ": " + change.host->note) + "\">" + EscapeHtml(package) + " " +
           (change.host->changed ? std::to_string(change.newLevel) : "not changed") + "</small>";
}

// --- Reading the user base ------------------------------------------------------

std::unique_ptr<userbase::UserBase> OpenReadOnly(const bbsdir::BbsLayout& layout) {
    // Each call opens the base anew, so a page that calls it twice may see a change saved in
    // between. A failed open leaves as an exception.
    return userbase_open::OpenUserBase(layout, userbase::UserBase::Access::kReadOnly).OrThrow().base;
}

// The three texts are matched by position alone, so swapping two would still compile and hand the
// module the wrong directories.
module_loader::HostDirectories DirectoriesOf(const bbsdir::BbsLayout& layout) {
    return {bbsdir::DirectoryText(layout.PexDir()), bbsdir::DirectoryText(layout.SystemDir()),
            bbsdir::DirectoryText(layout.MsgTmpDir())};
}

// Every caller of one read, previewed, handed to `visit` one at a time; the
// read ends before the page is put together. Gives today's limits table, as
// the read found it.
template <typename Visit>
std::vector<module_loader::LimitValues> AuditEveryCaller(const bbsdir::BbsLayout& layout,
                                                         const module_loader::LoadedModule& module,
                                                         const sysop_audit::Proposal& proposal, Visit visit) {
    // Declared before the scan it provides, so that it is destroyed after it.
    const std::unique_ptr<userbase::UserBase> base = OpenReadOnly(layout);
    const std::unique_ptr<userbase::CallerScan> scan = base->ScanCallers().OrThrow();
    std::vector<module_loader::LimitValues> limits = base->LoadLimits().OrThrow();
    // A missing TOLVANE.INI is an empty optional here and the audit goes on without settings; one
    // that cannot be read ends the audit with an exception. The auditor gets the limits read
    // above, the same table that is returned.
    sysop_audit::CallerAuditor auditor(module, sysop_audit::ReadIniIfPresent(layout.IniFile()).OrThrow(), limits,
                                       DirectoriesOf(layout), proposal);
    // One row is filled again for each caller and its name is only lent. A visitor that needs the
    // caller after its call must copy it, as KeptCaller does.
    userbase::ScannedCaller row;
    while (scan->Next(row).OrThrow()) visit(row, auditor.Audit(row));
    // An error reported at the end still throws, although `visit` has seen the rows by then. Pages
    // put together after the read are then not made, but a visitor that writes as it goes has
    // already written.
    scan->Finish().OrThrow();
    return limits;
}

// An empty prefix matches every name, which is how an unset name filter lets all callers through.
// The size test keeps a name shorter than the prefix from matching: "Jo" does not start with
// "John", while "JOHNNY" does.
bool StartsWithLetters(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && base::EqualWithoutAsciiCase(name.substr(0, prefix.size()), prefix);
}

// A caller kept for a page: the row and its previews, owned.
struct KeptCaller {
    // Holds the owned name in `listed.name`; the name inside `listed.row` stays empty.
    userbase::ListedCaller listed;
    // The next run under the proposal, or under today's settings when the audit had no proposal.
    TolvanePreview next{};
    // PolicyPreview dereferences this for the callers it lists, so what it keeps must have been
    // audited against a proposal.
    std::optional<TolvanePreview> today;

    // Takes just the two previews from `audited`. The name, level and refusal are kept in the row,
    // from which View sets them again.
    KeptCaller(const userbase::ScannedCaller& row, const sysop_audit::AuditedCaller& audited)
        : next(audited.next), today(audited.today) {
        listed.name = std::string(row.name);
        listed.row = row;
        // The row was copied along with a name that still points at the scan's text, which may
        // change with the next row. Clearing it leaves the owned copy as the one name to use.
        listed.row.name = {};
    }
    // Rebuilds the form that the audit's functions take. Its name and refusal point into this
    // object, so the result must not outlive it, nor be held while the vector that owns it grows,
    // shrinks or is reordered. The heap's comparison makes fresh views each time for that reason.
    sysop_audit::AuditedCaller View() const {
        sysop_audit::AuditedCaller caller;
        caller.name = listed.name;
        // Without a level that fits, `caller.level` stays empty, and a sort by level puts the
        // caller last.
        if (listed.row.levelFits) caller.level = listed.row.values.securityLevel;
        if (listed.row.refusal) caller.refusal = &*listed.row.refusal;
        caller.next = next;
        caller.today = today;
        return caller;
    }
};

// The figure that PageOrder compares. A name has none, being compared as text, and an outcome
// gives its number in the enum, so a sort by outcome follows the order of declaration and not the
// wording on the page.
std::optional<std::int64_t> ColumnFigure(const sysop_audit::AuditedCaller& caller, CallerColumn column) {
    switch (column) {
        case CallerColumn::kName: return std::nullopt;
        case CallerColumn::kLevel: return caller.level ? std::optional<std::int64_t>(*caller.level) : std::nullopt;
        case CallerColumn::kTier: return sysop_audit::FigureOf(caller, sysop_audit::Figure::kTier);
        case CallerColumn::kKbytes: return sysop_audit::FigureOf(caller, sysop_audit::Figure::kKbytes);
        case CallerColumn::kKbToUpload: return sysop_audit::FigureOf(caller, sysop_audit::Figure::kKbToUpload);
        case CallerColumn::kFiles: return sysop_audit::FigureOf(caller, sysop_audit::Figure::kFiles);
        case CallerColumn::kFilesToUpload: return sysop_audit::FigureOf(caller, sysop_audit::Figure::kFilesToUpload);
        case CallerColumn::kOutcome: return static_cast<std::int64_t>(sysop_audit::OutcomeOf(caller));
    }
    // A value outside the enumerators counts as a column without figures, and the order falls back
    // to the names.
    return std::nullopt;
}

// The page's order: by the column, a caller without the figure last either
// way, then by name.
struct PageOrder {
    CallerColumn column;
    bool descending;

    // True when `a` comes before `b`. With Kbytes of 50, none and 70, ascending gives 50, 70, none
    // and descending gives 70, 50, none. The comparisons are strict because the heap and sort
    // functions require that no caller comes before itself.
    bool operator()(const sysop_audit::AuditedCaller& a, const sysop_audit::AuditedCaller& b) const {
        if (column != CallerColumn::kName) {
            const std::optional<std::int64_t> x = ColumnFigure(a, column), y = ColumnFigure(b, column);
            // Settled before the direction is looked at; otherwise descending order would move the
            // callers without a figure to the front.
            if (x.has_value() != y.has_value()) return x.has_value();
            if (x && *x != *y) return descending ? *x > *y : *x < *y;
        }
        // Reached for the name column, for equal figures and for two missing ones. Ties under
        // another column run from A to Z even when that column descends, since `descending` turns
        // the names around for the name column alone.
        const int named = userbase::CompareNames(a.name, b.name);
        return column == CallerColumn::kName && descending ? named > 0 : named < 0;
    }
};

// The filters add up: a caller must pass each one that is set. The outcome is compared by its
// name, so a word that names no outcome matches nobody.
bool Matches(const CallersQuery& query, const sysop_audit::AuditedCaller& caller) {
    if (!query.outcome.empty() && query.outcome != sysop_audit::OutcomeName(sysop_audit::OutcomeOf(caller))) return false;
    if (query.atRisk && !sysop_audit::Listed(caller, sysop_audit::Only::kAtRisk, kNearPercent)) return false;
    if (query.changes && !sysop_audit::Listed(caller, sysop_audit::Only::kChanges, kNearPercent)) return false;
    return StartsWithLetters(caller.name, query.name);
}

struct CallersPage {
    std::vector<KeptCaller> rows;
    // The callers that pass the filters on all pages together, not just those in `rows`; Callers
    // works out from it whether a next page exists.
    std::int64_t matching = 0;
};

// The page in name order straight from the name index: only its own
// callers are read and previewed.
CallersPage ReadNameOrderPage(const bbsdir::BbsLayout& layout, const module_loader::LoadedModule& module,
                              const CallersQuery& query) {
    const std::unique_ptr<userbase::UserBase> base = OpenReadOnly(layout);
    CallersPage page;
    // Count and list use the same open base and the same prefix, so the total belongs to the names
    // shown.
    page.matching = base->CountCallersNamed(query.name).OrThrow();
    // Pages count from 1. If a page held 100 callers, page 3 would skip 200 and read the next 100.
    // Past the end the list is empty, and so is the page.
    const std::vector<userbase::ListedCaller> listed =
        base->ListCallersByName(query.name, (query.page - 1) * kCallersPerPage, kCallersPerPage).OrThrow();
    sysop_audit::CallerAuditor auditor(module, sysop_audit::ReadIniIfPresent(layout.IniFile()).OrThrow(),
                                       base->LoadLimits().OrThrow(), DirectoriesOf(layout));
    for (const userbase::ListedCaller& caller : listed) {
        // The row borrows from `caller`, which `listed` keeps alive; emplace_back then copies what
        // the page needs.
        const userbase::ScannedCaller row = caller.Row();
        page.rows.emplace_back(row, auditor.Audit(row));
    }
    return page;
}

// Any other page: every caller previewed, the matching ones kept up to the
// end of the page asked for, in a heap whose top is the last of them.
CallersPage ReadOrderedPage(const bbsdir::BbsLayout& layout, const module_loader::LoadedModule& module,
                            const CallersQuery& query) {
    const PageOrder order{query.sort, query.descending};
    // The heap functions put on top the element that comes last under the comparison they are
    // given. With the page's own order that is the kept caller furthest down, the first to give up
    // its place.
    const auto later = [&](const KeptCaller& a, const KeptCaller& b) { return order(a.View(), b.View()); };
    // The callers of the earlier pages are held too, because which ones to skip is known only once
    // all have been seen. With 100 a page, page 3 keeps 300, so memory grows with the page number.
    // `query.page` must be at least 1, or the subtraction below would wrap around.
    const std::size_t keep = static_cast<std::size_t>(query.page * kCallersPerPage);
    CallersPage page;
    std::vector<KeptCaller>& heap = page.rows;
    // An empty proposal audits under today's settings. The limits that come back are not needed
    // here.
    AuditEveryCaller(layout, module, {}, [&](const userbase::ScannedCaller& row, const sysop_audit::AuditedCaller& caller) {
        if (!Matches(query, caller)) return;
        // Counted before the heap turns anyone away, so the total covers callers beyond this page
        // too.
        ++page.matching;
        // With a full heap, a caller that does not come before the last one kept cannot be on the
        // page, and is not copied. The top exists here, since `keep` is above 0.
        if (heap.size() == keep && !order(caller, heap.front().View())) return;
        heap.emplace_back(row, caller);
        std::push_heap(heap.begin(), heap.end(), later);
        // The newcomer goes in first and the last one then comes out. With room for two and A and
        // C held, B is pushed, pop_heap moves C to the back, and pop_back drops it, leaving A and
        // B.
        if (heap.size() > keep) {
            std::pop_heap(heap.begin(), heap.end(), later);
            heap.pop_back();
        }
    });
    // Turns the heap into the page's order, first caller in front. It needs an intact heap, so it
    // comes before anything is erased.
    std::sort_heap(heap.begin(), heap.end(), later);
    // Drops the earlier pages. With 100 a page, page 3 keeps up to 300: if 250 matched, the first
    // 200 go and 50 remain. If only 150 matched, min skips just those 150, and the page is empty
    // instead of erasing past the end.
    const std::size_t skipped = std::min(heap.size(), keep - static_cast<std::size_t>(kCallersPerPage));
    heap.erase(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(skipped));
    return page;
}

// The link keeps the filters and goes back to page 1, since a place in the old order means nothing
// in the new one.
std::string SortHeading(const CallersQuery& query, CallerColumn column, std::string_view label) {
    CallersQuery sorted = query;
    sorted.page = 1;
    // Another column starts ascending, and the current one flips its direction. It is worked out
    // from `query`, the page as shown, not from the copy being changed.
    sorted.descending = query.sort == column && !query.descending;
    sorted.sort = column;
    // The triangle shows the order the page has now, down for descending, while the link leads to
    // the order a click would give.
    const std::string mark = query.sort != column ? "" : query.descending ? " \xE2\x96\xBC" : " \xE2\x96\xB2";
    return "<th><a href=\"/callers" + EscapeHtml(CallersQueryString(sorted)) + "\">" + EscapeHtml(label) + "</a>" +
           mark + "</th>";
}

// The cells must stay in the order of the headings that Callers writes. `hostNote` is finished
// HTML and follows the level inside its cell; an empty one adds nothing.
std::string CallerRowHtml(const sysop_audit::AuditedCaller& caller, const std::string& hostNote) {
    const sysop_audit::CallerCells cells = sysop_audit::CellsOf(caller);
    return "<tr data-name=\"" + EscapeHtml(caller.name) + "\" data-outcome=\"" +
           sysop_audit::OutcomeName(sysop_audit::OutcomeOf(caller)) + "\"><td>" + CallerLink(caller.name) + "</td>" +
           Cell(cells.level, true, hostNote) + Cell(cells.tier, true) + Cell(cells.kbytes, true) + Cell(cells.kbToUpload, true) +
           Cell(cells.files, true) + Cell(cells.filesToUpload, true) +
           Cell(sysop_audit::OutcomeText(caller, caller.next)) + "</tr>";
}

// Neither text is escaped, so `value` and `label` must be fixed words of the code. `chosen` may
// come from the request, as it is compared and not written out.
std::string Option(std::string_view value, std::string_view label, std::string_view chosen) {
    return "<option value=\"" + std::string(value) + "\"" + (value == chosen ? " selected" : "") + ">" +
           std::string(label) + "</option>";
}

// --- The check's findings -----------------------------------------------------------

// What `tolvane check DIR --format json` found, as a table.
std::string FindingsHtml(const nlohmann::json& report) {
    // `at` throws on a missing key, so a report that lacks one of these fields fails the page
    // instead of showing a partial table.
    const nlohmann::json& findings = report.at("findings");
    // The counts as check's own summary line words them.
    const auto counted = [](int count, const char* what) {
        // 1 gives "1 error"; 0 and 2 give "0 errors" and "2 errors".
        return fmt::format("{} {}{}", count, what, count == 1 ? "" : "s");
    };
    std::string html = "<p>" + counted(report.at("errors").get<int>(), "error") + ", " +
                       counted(report.at("warnings").get<int>(), "warning") + ".</p>";
    // The sentence carries the same id as the table below, so the result can be found under one
    // name whether or not there are findings.
    if (findings.empty()) return html + "<p id=\"check\">check finds nothing wrong.</p>";
    html += "<table id=\"check\"><tr><th>Severity</th><th>Where</th><th>What</th><th>What to do</th></tr>";
    for (const nlohmann::json& finding : findings) {
        const std::string severity = finding.at("severity").get<std::string>();
        const std::string line = finding.at("line").is_null() ? "" : ":" + finding.at("line").dump();
        // The severity doubles as the row's class, through which the style sheet colours errors
        // and warnings.
        html += "<tr class=\"" + EscapeHtml(severity) + "\">" + Cell(severity) +
                Cell(finding.at("file").get<std::string>() + line) + Cell(finding.at("problem").get<std::string>()) +
                Cell(finding.at("remedy").get<std::string>()) + "</tr>";
    }
    return html + "</table>";
}

// Whether the BBS directory's tolvane.conf names a host for the door: only
// then do its callers' level changes say what became of them there.
bool NamesHost(const bbsdir::BbsLayout& layout) {
    // Settings that cannot be read count as naming no host: the list of callers then appears
    // without notes rather than failing.
    const HostResult<std::vector<bbsdir::ConfSetting>> settings = bbsdir::ReadConfSettings(layout);
    return settings && std::any_of(settings->begin(), settings->end(),
                                   [](const bbsdir::ConfSetting& setting) { return setting.key == "host"; });
}

// The note of each listed caller's last level change under a host, in their order.
std::vector<std::string> HostNotesOf(userbase::UserBase& base, const std::vector<std::string>& names) {
    // Gives exactly one entry for each name, empty where there is nothing to say, so that the
    // result can be indexed alongside the rows. It reads the history once for each name.
    std::vector<std::string> notes;
    for (const std::string& name : names) {
        const std::vector<userbase::LevelChangeRow> changes = base.ListLevelChanges(name, {}).OrThrow();
        // The history runs from oldest to newest, so the last entry is the current state. If that
        // change had no host the note is empty, even when an earlier one had.
        notes.push_back(changes.empty() ? "" : HostNote(changes.back()));
    }
    return notes;
}

// Whose view the findings give: check judges who may write for the owner
// of the directory, whom the runs run as, whichever user the server runs as.
std::string WhoseViewHtml(const bbsdir::BbsLayout& layout) {
    // If the folder's owner cannot be looked up, the sentence still reads properly with "its
    // owner" in place of a name.
    struct stat folder {};
    const std::string owner = ::stat(layout.root.c_str(), &folder) == 0 ? base::UserName(folder.st_uid) : "its owner";
    // The effective user, since that is the one whose rights decide what the server process can
    // read.
    const std::string viewer = base::UserName(::geteuid());
    // Both names appear twice, as an attribute and in the sentence, hence the numbered fields.
    return fmt::format("<p class=\"note\" id=\"whose-view\" data-owner=\"{0}\" data-viewer=\"{1}\">Who may write "
                       "is judged for {0}, who owns the directory and whom the runs run as; this view runs as {1} "
                       "and only reads.</p>",
                       EscapeHtml(owner), EscapeHtml(viewer));
}

// `withName` governs the heading and the cell of the caller together; changing one without the
// other would shift the columns.
std::string LevelChangesTable(const std::vector<userbase::LevelChangeRow>& changes, bool withName) {
    std::string html = "<table class=\"changes\"><tr><th>When (UTC)</th>" +
                       std::string(withName ? "<th>Caller</th>" : "") +
                       "<th>Node</th><th>Level</th><th>Minutes</th><th>Ratio</th></tr>";
    // Rows come out in the order given: Overview and History pass the newest first, a caller's own
    // page the oldest first. The arrow between two figures is written as UTF-8 bytes, and the
    // host's note stands beside the new level.
    for (const userbase::LevelChangeRow& change : changes)
        html += "<tr>" + Cell(change.changedAt) + (withName ? "<td>" + CallerLink(change.userName) + "</td>" : "") +
                Cell(std::to_string(change.node), true) +
                Cell(fmt::format("{} \xE2\x86\x92 {}", change.oldLevel, change.newLevel), true, HostNote(change)) +
                Cell(fmt::format("{} \xE2\x86\x92 {}", change.minutesBefore, change.minutesAfter), true) +
                Cell(change.ratio) + "</tr>";
    return html + "</table>";
}

// Also the order of the bars on the Overview page. The array takes its size from the number of
// outcomes, so an outcome added to the enum needs a row here: a missing one would be filled with
// an empty label without a compile error.
constexpr std::array<std::pair<sysop_audit::Outcome, std::string_view>, sysop_audit::kOutcomeCount> kOutcomeLabels = {{
    {sysop_audit::Outcome::kRaise, "raised"},
    {sysop_audit::Outcome::kLower, "lowered"},
    {sysop_audit::Outcome::kKeep, "kept"},
    {sysop_audit::Outcome::kNoLimitRow, "no ratio (no limits row)"},
    {sysop_audit::Outcome::kZeroRatio, "no ratio (ratio 0)"},
    {sysop_audit::Outcome::kNoSettings, "no TOLVANE.INI"},
    {sysop_audit::Outcome::kRefused, "cannot run"},
}};

// --- The dry run that draws a caller's screen ---------------------------------------

// A folder of its own under the system's temporary folder, gone with it.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp writes the unique name over the six X's in place, so it needs a buffer it may
        // change. If it fails, the constructor throws before there is a folder to remove.
        std::string pattern = (fs::temp_directory_path() / "tolvane-serve-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw HostError("cannot make a temporary folder for a picture");
        path_ = pattern;
    }
    // The overload with an error code keeps remove_all from throwing on a file it cannot delete;
    // an exception leaving a destructor would end the program.
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder at its own end, while the other object may still be
    // using it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Runs `argv` with stdin on /dev/null, stdout into `outputFile` and stderr
// into `errorFile`, for at most `limit`; its exit status, or -1.
int RunChild(std::vector<std::string> argv, const fs::path& outputFile, const fs::path& errorFile,
             std::chrono::seconds limit) {
    base::ChildLaunch launch;
    launch.arguments = std::move(argv);
    launch.output = base::ChildStream::File(outputFile);
    launch.errors = base::ChildStream::File(errorFile);
    launch.timeLimit = limit;
    // A child without an exit status becomes -1, which is no success to either caller:
    // CheckFindings accepts 0 and 1, ScreenPicture 0 alone.
    return base::RunChildWithin(launch).ExitStatus().value_or(-1);
}

// Declared ahead for CheckFindings, which quotes the child's last line in its error.
std::string LastLine(const std::string& text);

// The findings of `tolvane check DIR`, asked of the program itself: a check
// of a large base holds every caller's name and level for a moment, which
// then stays out of the server's memory, and it runs beside the server's
// own read of the callers.
nlohmann::json CheckFindings(const fs::path& program, const bbsdir::BbsLayout& layout) {
    // Lives until the method ends, so both files can be read after the child has finished and are
    // removed on every way out, exceptions included.
    const ScratchFolder folder;
    const fs::path output = folder.Path() / "check.json";
    const fs::path errors = folder.Path() / "errors";
    const int status =
        RunChild({program.string(), "check", layout.root.string(), "--format", "json"}, output, errors, kCheckLimit);
    // 1 is a check that found errors.
    if (status == 0 || status == 1) {
        const HostResult<std::string> said = base::ReadRegularFile(output.string(), base::kMaxBodyBytes);
        if (said) {
            // With `false` as the third argument, text that is not JSON gives a discarded value
            // instead of an exception, and falls through to the common error below.
            nlohmann::json report = nlohmann::json::parse(*said, nullptr, false);
            if (!report.is_discarded() && report.contains("findings")) return report;
        }
    }
    // Reached after a bad exit status and after a report that cannot be read, parsed or used. The
    // child's last line on stderr serves as the reason, and a fixed text does if that file cannot
    // be read either.
    const HostResult<std::string> said = base::ReadRegularFile(errors.string(), 1 << 16);
    throw HostError("check could not check the directory: " + (said ? LastLine(*said) : std::string("no reason given")));
}

std::string LastLine(const std::string& text) {
    // Newlines at the end go first, or the last line would come out empty: "a\nb\n" gives "b".
    // Text without a newline comes back whole, and empty text stays empty.
    std::string_view rest = text;
    while (rest.ends_with('\n')) rest.remove_suffix(1);
    const std::size_t start = rest.rfind('\n');
    return std::string(start == std::string_view::npos ? rest : rest.substr(start + 1));
}

// --- The policy preview ---------------------------------------------------------

// The form of a proposal, holding `ini` (UTF-8) and `limits` as they are:
// posted back unchanged, they are the same proposal.
std::string PolicyFormHtml(std::string_view ini, std::string_view limits) {
    // Serves today's files and a proposal just previewed alike, so one can go on from what was
    // sent. Both texts are escaped here and must be passed in plain.
    return "<form method=\"post\" action=\"/policy\"><h2>TOLVANE.INI</h2><textarea name=\"ini\" rows=\"14\">" +
           EscapeTextarea(ini) + "</textarea><h2>Limits (CSV)</h2><textarea name=\"limits\" rows=\"12\">" +
           EscapeTextarea(limits) + "</textarea><p><button>Preview</button></p></form>";
}

// The levels that a proposal's next runs raise or lower callers to, with
// how many go there and the first of their names.
class LevelMoves {
public:
    // To be called once for each audited caller. Raises and lowerings count; other outcomes leave
    // the caller at its level and are passed over.
    void Add(const sysop_audit::AuditedCaller& caller) {
        const sysop_audit::Outcome outcome = sysop_audit::OutcomeOf(caller);
        if (outcome != sysop_audit::Outcome::kRaise && outcome != sysop_audit::Outcome::kLower) return;
        // The first caller to a level creates its entry with a count of 0. Raises and lowerings to
        // one level stay apart.
        Moved& moved = moves_[{outcome == sysop_audit::Outcome::kLower, caller.next.new_level}];
        ++moved.count;
        // The count goes on after the names are full, and the difference becomes the "and more" of
        // the page. The name is copied because the scan only lends it.
        if (moved.names.size() < kNamesShown) moved.names.emplace_back(caller.name);
    }

    // A line for each level moved to that `limits` has no row for: the
    // callers there end every run early, without a ratio.
    std::string WithoutLimitsRowHtml(const std::vector<module_loader::LimitValues>& limits) const {
        // `limits` must be the table the next runs would meet: the proposed one, or today's when
        // the proposal has none.
        std::string items;
        for (const auto& [where, moved] : moves_) {
            const bool lowered = where.first;
            const std::uint16_t level = where.second;
            // Levels that have a limits row need no warning.
            if (std::any_of(limits.begin(), limits.end(),
                            [level](const module_loader::LimitValues& row) { return row.level == level; }))
                continue;
            std::string names;
            for (const std::string& name : moved.names) names += (names.empty() ? "" : ", ") + EscapeHtml(name);
            // Five callers with three names kept end in "and 2 more"; up to three callers are
            // named in full.
            if (moved.count > moved.names.size()) names += fmt::format(" and {} more", moved.count - moved.names.size());
            items += fmt::format("<li data-level=\"{0}\" data-callers=\"{1}\">{2} {1} {3} to level {0}, which has no "
                                 "limits row ({4}): their runs there end early, without a ratio</li>",
                                 level, moved.count, lowered ? "lowers" : "raises",
                                 moved.count == 1 ? "caller" : "callers", names);
        }
        // With nothing to warn of, the page gets no empty box.
        if (items.empty()) return "";
        return "<div id=\"no-limits-row\" class=\"warning\"><p>The proposal:</p><ul>" + items +
               "</ul><p>Add a limits row for each such level.</p></div>";
    }

private:
    // Applies to each level and direction separately, so memory grows with the levels moved to and
    // not with the callers.
    static constexpr std::size_t kNamesShown = 3;
    struct Moved {
        std::uint64_t count = 0;
        std::vector<std::string> names;
    };
    // Keyed by whether the move is a lowering, then by the level moved to. As false sorts before
    // true, the page lists raises first and lowerings after, each by rising level.
    std::map<std::pair<bool, std::uint16_t>, Moved> moves_;
};

}  // namespace

// A view of a constant that lasts as long as the program, so it may be kept without a copy.
std::string_view StyleSheet() { return kStyle; }

// The module is handed over loaded and then used by each audit, so a request does not load it
// again.
BoardPages::BoardPages(BoardSetup setup, module_loader::LoadedModule module)
    : setup_(std::move(setup)), module_(std::move(module)) {}

std::string BoardPages::Overview() const {
    // The check starts first and runs beside the scan below, so their times overlap. If the scan
    // throws, the destructor of a future from std::async still waits for the thread, which
    // therefore cannot outlive the members it uses.
    std::future<nlohmann::json> checked =
        std::async(std::launch::async, [&] { return CheckFindings(setup_.program, setup_.layout); });
    sysop_audit::Tally tally;
    std::uint64_t atRisk = 0;
    AuditEveryCaller(setup_.layout, module_, {}, [&](const userbase::ScannedCaller&, const sysop_audit::AuditedCaller& caller) {
        tally.Count(caller, false);
        if (sysop_audit::Listed(caller, sysop_audit::Only::kAtRisk, kNearPercent)) ++atRisk;
    });
    std::vector<Bar> bars;
    // The outcome's number is also its index in the tally. The third value is the short name that
    // the style sheet colours by.
    for (const auto& [outcome, label] : kOutcomeLabels)
        bars.push_back({std::string(label), tally.perOutcome[static_cast<std::size_t>(outcome)],
                        sysop_audit::OutcomeName(outcome)});
    // Counted beside the outcomes, not as one of them: these callers already stand in a bar above,
    // so the bars may add up to more than the number of callers.
    bars.push_back({"kept, at risk", atRisk, "at_risk"});

    std::vector<userbase::LevelChangeRow> changes = OpenReadOnly(setup_.layout)->ListLevelChanges({}, {}).OrThrow();
    // The oldest stand in front and are dropped: of 25 changes the first 15 go and the last 10
    // stay.
    if (changes.size() > kLastChangesShown)
        changes.erase(changes.begin(), changes.end() - static_cast<std::ptrdiff_t>(kLastChangesShown));
    // Newest first for the table, after the cut, which relies on the old order.
    std::reverse(changes.begin(), changes.end());

    std::string body = "<h1>Overview of " + EscapeHtml(setup_.layout.root.string()) + "</h1>";
    body += fmt::format("<p><span id=\"callers-count\">{}</span> callers; <span id=\"at-risk\">{}</span> "
                        "keep their level within {} % of a limit (<a href=\"/callers?at_risk=1\">list them</a>).</p>",
                        tally.callers, atRisk, kNearPercent);
    body += "<h2>Their next run</h2>" + BarChart("Callers per outcome of their next run", bars);
    // Waits here until the check is done and rethrows what CheckFindings threw, so a check that
    // could not run fails the whole page.
    body += "<h2>What check finds</h2>" + WhoseViewHtml(setup_.layout) + FindingsHtml(checked.get());
    body += "<h2>The last level changes</h2>";
    body += changes.empty() ? "<p>No level changes yet.</p>" : LevelChangesTable(changes, true);
    return Document("Overview", body);
}

std::string BoardPages::Callers(const CallersQuery& query) const {
    // Plain name order can be served from the index by reading one page of callers. Any other
    // order or filter has to preview the whole base first.
    const CallersPage page = query.InNameOrder() ? ReadNameOrderPage(setup_.layout, module_, query)
                                                 : ReadOrderedPage(setup_.layout, module_, query);
    std::string body = "<h1>Callers</h1><form class=\"filters\" method=\"get\" action=\"/callers\">"
                       "<label>Name starts with <input name=\"name\" value=\"" + EscapeHtml(query.name) +
                       "\"></label><label>Outcome <select name=\"outcome\">" + Option("", "any", query.outcome);
    // These words must be the ones OutcomeName gives, as Matches compares the chosen one with it.
    for (const std::string_view outcome : {"raise", "lower", "keep", "no_ratio", "no_settings", "refused"})
        body += Option(outcome, outcome, query.outcome);
    // The hidden fields carry the order along when the filters are sent. The page number is left
    // out on purpose of the form: a new filter makes its own pages.
    body += std::string("</select></label><label><input type=\"checkbox\" name=\"at_risk\" value=\"1\"") +
            (query.atRisk ? " checked" : "") + "> at risk</label><input type=\"hidden\" name=\"sort\" value=\"" +
            std::string(ColumnName(query.sort)) + "\"><input type=\"hidden\" name=\"order\" value=\"" +
            (query.descending ? "desc" : "asc") + "\"><button>Show</button></form>";
    // Counted from 0, while the text counts from 1: with 100 a page, page 3 has 200 here and reads
    // "201 to 300" when full. An empty page shows the total alone.
    const std::int64_t first = (query.page - 1) * kCallersPerPage;
    body += fmt::format("<p><span id=\"matching\">{}</span> callers", page.matching) +
            (page.rows.empty()
                 ? ""
                 : fmt::format(", {} to {}", first + 1, first + static_cast<std::int64_t>(page.rows.size()))) +
            ". Download the audit: <a href=\"/callers.csv\">CSV</a>, <a href=\"/callers.json\">JSON Lines</a> "
            "(at risk: <a href=\"/callers.csv?only=at-risk\">CSV</a>; changes: "
            "<a href=\"/callers.csv?only=changes\">CSV</a>).</p>";
    body += "<table id=\"callers\"><tr>" + SortHeading(query, CallerColumn::kName, "Name") +
            SortHeading(query, CallerColumn::kLevel, "Level") + SortHeading(query, CallerColumn::kTier, "Tier") +
            SortHeading(query, CallerColumn::kKbytes, "Kbytes") +
            SortHeading(query, CallerColumn::kKbToUpload, "Kb to upload") +
            SortHeading(query, CallerColumn::kFiles, "Files") +
            SortHeading(query, CallerColumn::kFilesToUpload, "Files to upload") +
            SortHeading(query, CallerColumn::kOutcome, "Next run") + "</tr>";
    // One empty note for each row, so the loop below can index it even when no host is named and
    // nothing is read.
    std::vector<std::string> hostNotes(page.rows.size());
    if (NamesHost(setup_.layout)) {
        std::vector<std::string> names;
        // Collected in the order of the rows, since the notes come back by position.
        for (const KeptCaller& caller : page.rows) names.push_back(caller.listed.name);
        // The base opened here is a temporary that lasts until the end of this statement, which
        // covers the whole call.
        hostNotes = HostNotesOf(*OpenReadOnly(setup_.layout), names);
    }
    for (std::size_t i = 0; i < page.rows.size(); ++i) body += CallerRowHtml(page.rows[i].View(), hostNotes[i]);
    body += "</table><p>";
    CallersQuery other = query;
    if (query.page > 1) {
        other.page = query.page - 1;
        body += "<a rel=\"prev\" href=\"/callers" + EscapeHtml(CallersQueryString(other)) + "\">previous page</a> ";
    }
    // A link is given while callers remain beyond this page. With 100 a page and 200 matching,
    // page 2 compares 100 + 100 with 200 and gets none. kDeepestPage stops the links earlier,
    // since each further page makes ReadOrderedPage hold more callers.
    if (first + kCallersPerPage < page.matching && query.page < kDeepestPage) {
        other.page = query.page + 1;
        body += "<a rel=\"next\" href=\"/callers" + EscapeHtml(CallersQueryString(other)) + "\">next page</a>";
    }
    return Document("Callers", body + "</p>");
}

std::string BoardPages::Caller(const std::string& name) const {
    // Stays open through the method, so the caller, the history and the messages are read through
    // one base.
    const std::unique_ptr<userbase::UserBase> base = OpenReadOnly(setup_.layout);
    // The caller as a run finds one, of the callers whose names begin with it.
    const std::vector<userbase::ListedCaller> candidates = base->ListCallersByName(name, 0, 20).OrThrow();
    // Views into `candidates`, which must stay unchanged while they are in use. Both lists have
    // the same order, so the index picked in one is good for the other.
    std::vector<std::string_view> names;
    for (const userbase::ListedCaller& candidate : candidates) names.push_back(candidate.name);
    const HostResult<std::optional<std::size_t>> picked = userbase::PickCallerName(name, names);
    // The result holds an optional, so there are two ways to fail: a pick that reports an error is
    // a bad request with its reason, and one that finds nobody is a page not found. Both tests
    // must come before the index is used.
    if (!picked) throw PageRefusal{400, picked.Error().reason};
    if (!*picked) throw PageRefusal{404, "no caller named \"" + name + "\""};
    const userbase::ListedCaller* found = &candidates[**picked];
    const userbase::ScannedCaller row = found->Row();
    sysop_audit::CallerAuditor auditor(module_, sysop_audit::ReadIniIfPresent(setup_.layout.IniFile()).OrThrow(),
                                 base->LoadLimits().OrThrow(), DirectoriesOf(setup_.layout));
    const sysop_audit::AuditedCaller caller = auditor.Audit(row);
    const sysop_audit::CallerCells cells = sysop_audit::CellsOf(caller);
    // History and messages are looked up by the stored name, as the one asked for may differ from
    // it.
    const std::vector<userbase::LevelChangeRow> changes = base->ListLevelChanges(found->name, {}).OrThrow();
    const std::vector<userbase::MessageRow> messages = base->ListMessages(found->name).OrThrow();

    std::string body = "<h1 id=\"caller-name\">" + EscapeHtml(found->name) + "</h1>";
    body += "<table class=\"figures\" id=\"figures\">";
    // Only `value` is escaped; labels, ids and `afterHtml` must be fixed words or finished HTML.
    const auto figure = [&](std::string_view label, const std::string& value, std::string_view id,
                            std::string_view afterHtml = {}) {
        body += "<tr><td>" + std::string(label) + "</td><td class=\"n\" id=\"" + std::string(id) + "\">" +
                EscapeHtml(value) + std::string(afterHtml) + "</td></tr>";
    };
    // The stored figures of a refused row are left out. The rows below come from the audit's cells
    // and are shown either way.
    if (!row.refusal) {
        figure("Kbytes downloaded", std::to_string(row.values.kbDownloaded), "kb-downloaded");
        figure("Files downloaded", std::to_string(row.values.numDownloads), "files-downloaded");
        figure("Kbytes uploaded", std::to_string(row.values.kbUploaded), "kb-uploaded");
        figure("Files uploaded", std::to_string(row.values.numUploads), "files-uploaded");
        figure("Minutes left", std::to_string(row.minutesLeft), "minutes-left");
    }
    // The host beside the level, as the last level change left it there.
    figure("Security level", cells.level, "level", changes.empty() ? "" : HostNote(changes.back()));
    figure("Tier", cells.tier, "tier");
    figure("Kbytes", cells.kbytes, "kbytes");
    figure("Kbytes to upload", cells.kbToUpload, "kb-to-upload");
    figure("Files", cells.files, "files");
    figure("Files to upload", cells.filesToUpload, "files-to-upload");
    body += "</table><h2>The next run</h2><p id=\"next-run\" data-outcome=\"" +
            std::string(sysop_audit::OutcomeName(sysop_audit::OutcomeOf(caller))) + "\">" +
            EscapeHtml(sysop_audit::OutcomeText(caller, caller.next)) + "</p><p id=\"reason\">Why: " +
            EscapeHtml(sysop_audit::ReasonText(caller)) + ".</p>";
    // The browser fetches the picture with a request of its own, so the page does not wait for the
    // dry run, and a failed one costs the image but not the page.
    body += "<h2>The caller's screen now</h2><p class=\"note\">Drawn by a dry run of the caller: nothing is saved.</p>"
            "<img class=\"screen\" id=\"screen\" alt=\"The caller's screen\" src=\"/caller/screen.png?name=" +
            EscapeHtml(EscapeQueryValue(found->name)) + "\">";
    body += "<h2>Level changes</h2>";
    if (changes.empty()) {
        body += "<p>No level changes.</p>";
    } else {
        // The plot needs the changes oldest first, as the base gives them. It starts from the
        // level before the first one, which is why the empty case is handled separately: front()
        // needs an element.
        std::vector<LevelPoint> points;
        for (const userbase::LevelChangeRow& change : changes) points.push_back({change.changedAt, change.newLevel});
        body += LevelPlot("Level over time", changes.front().oldLevel, points) + LevelChangesTable(changes, false);
    }
    body += "<h2>Messages</h2>";
    if (messages.empty()) body += "<p>No messages.</p>";
    // The body is converted to readable text first and escaped after that, so that the markup
    // characters in the converted text are covered as well.
    for (const userbase::MessageRow& message : messages)
        body += fmt::format("<div class=\"message\"><p><b>{}</b> from {}, area {}, posted {}</p><pre>{}</pre></div>",
                            EscapeHtml(message.subject), EscapeHtml(message.sender), message.area,
                            EscapeHtml(message.postedAt), EscapeHtml(base::MessageBodyText(message.body)));
    return Document(found->name, body);
}

std::string BoardPages::History(const HistoryQuery& query) const {
    const std::unique_ptr<userbase::UserBase> base = OpenReadOnly(setup_.layout);
    // The start date is applied by the base while reading, the end date below.
    std::vector<userbase::LevelChangeRow> changes = base->ListLevelChanges(query.name, query.from).OrThrow();
    // Cutting the time off before comparing keeps the whole last day: a change on that day equals
    // `to` and stays, while with its time it would sort after the bare date and be lost. Without
    // an end date nothing is removed.
    if (query.to)
        std::erase_if(changes, [&](const userbase::LevelChangeRow& change) { return change.changedAt.substr(0, 10) > *query.to; });
    // The map sorts the days for the plot. A day without changes has no entry, so the number of
    // days in the sentence counts only those with a change.
    std::map<std::string, DayCount> perDay;
    for (const userbase::LevelChangeRow& change : changes) {
        // The first change of a day creates its entry with both counts at 0.
        DayCount& day = perDay[change.changedAt.substr(0, 10)];
        day.day = change.changedAt.substr(0, 10);
        (change.newLevel > change.oldLevel ? day.raised : day.lowered) += 1;
    }
    std::vector<DayCount> days;
    std::uint64_t raised = 0, lowered = 0;
    for (const auto& [date, day] : perDay) {
        days.push_back(day);
        raised += day.raised;
        lowered += day.lowered;
    }
    std::string body = "<h1>History of level changes</h1><form class=\"filters\" method=\"get\" action=\"/history\">"
                       "<label>From <input type=\"date\" name=\"from\" value=\"" + EscapeHtml(query.from.value_or("")) +
                       "\"></label><label>To <input type=\"date\" name=\"to\" value=\"" +
                       EscapeHtml(query.to.value_or("")) + "\"></label><label>Caller <input name=\"name\" value=\"" +
                       EscapeHtml(query.name.value_or("")) + "\"></label><button>Show</button></form>";
    body += fmt::format("<p><span id=\"raised\">{}</span> raised and "
                        "<span id=\"lowered\">{}</span> lowered on {} days.</p>",
                        raised, lowered, days.size());
    body += DailyChangesPlot("Raises and lowerings per day", days);
    // Done after the counting: newest first, so that the cut below removes the oldest rows.
    std::reverse(changes.begin(), changes.end());
    if (changes.size() > kHistoryRowsShown) {
        body += fmt::format("<p class=\"note\">The newest {} changes; narrow the dates to see older ones.</p>",
                            kHistoryRowsShown);
        // Shrinks the list from the end. The totals and the plot above still cover all the changes
        // selected.
        changes.resize(kHistoryRowsShown);
    }
    body += changes.empty() ? "<p>No level changes.</p>" : LevelChangesTable(changes, true);
    return Document("History", body);
}

std::string BoardPages::PolicyForm() const {
    // Without a TOLVANE.INI the text box starts empty, and an empty box means no change when it is
    // posted.
    const std::optional<std::string> ini = sysop_audit::ReadIniIfPresent(setup_.layout.IniFile()).OrThrow();
    // The heading and the order of the columns are part of the proposal that comes back and is
    // read by ParseLimits, so they must stay in the form it accepts.
    std::string limits = "position,level,time_limit,free_download_kb,ratio_percent\n";
    for (const userbase::UserBase::PositionedLimit& row : OpenReadOnly(setup_.layout)->LoadLimitRows().OrThrow())
        limits += fmt::format("{},{},{},{},{}\n", row.position, row.values.level, row.values.timeLimit,
                              row.values.freeDownloadKb, row.values.ratioPercent);
    // The settings are stored in CP437 and shown as UTF-8; PolicyPreview converts them back before
    // checking them.
    const std::string body =
        "<h1>Policy preview</h1><p>Change TOLVANE.INI, the limits table or both, and see whose next run the change "
        "moves, as <code>tolvane audit --ini --limits</code> does. Nothing is written anywhere.</p>" +
        PolicyFormHtml(base::Cp437ToUtf8(ini.value_or("")), limits);
    return Document("Policy preview", body);
}

std::string BoardPages::PolicyPreview(const std::string& iniText, const std::string& limitsText) const {
    sysop_audit::Proposal proposal;
    // Turns an error in the posted text into a refusal with status 400 and its reason, so that the
    // sender learns what to correct, and moves the value out otherwise.
    const auto proposed = [](auto read) {
        if (!read) throw PageRefusal{400, read.Error().reason};
        return std::move(*read);
    };
    // An empty box leaves that part out of the proposal, and today's file or table applies
    // instead; it does not propose an empty one. With both empty there is nothing to preview,
    // which is refused below.
    if (!iniText.empty())
        proposal.ini = proposed(sysop_audit::CheckProposedIni("the proposed TOLVANE.INI", base::Utf8ToCp437(iniText)));
    if (!limitsText.empty()) proposal.limits = proposed(sysop_audit::ParseLimits("the proposed limits", limitsText));
    if (!proposal.Any()) throw PageRefusal{400, "give a TOLVANE.INI, a limits table or both"};
    sysop_audit::Tally tally;
    std::vector<KeptCaller> changed;
    LevelMoves moves;
    // One pass over the callers feeds the totals, the warning and the list together, so they
    // agree. The limits returned are those of the same read.
    const std::vector<module_loader::LimitValues> today =
        AuditEveryCaller(setup_.layout, module_, proposal,
                         [&](const userbase::ScannedCaller& row, const sysop_audit::AuditedCaller& caller) {
                             tally.Count(caller, false);
                             moves.Add(caller);
                             if (sysop_audit::ProposalChanges(caller) && changed.size() < kPolicyRowsShown)
                                 changed.emplace_back(row, caller);
                         });
    sysop_audit::ReportSetup setup;
    setup.withToday = true;
    // If 1200 callers change and 500 are kept, the text gives 1200 and adds that the first 500 are
    // listed; with equal numbers the addition is left out. The warning uses the proposed limits,
    // or today's when none were proposed.
    std::string body = "<h1>Policy preview</h1><pre id=\"summary\">" + EscapeHtml(sysop_audit::SummaryText(tally, setup)) +
                       fmt::format("</pre><p>The proposal changes the outcome of "
                                   "<span id=\"changed\">{}</span> callers",
                                   tally.changedByProposal) +
                       (tally.changedByProposal > changed.size()
                            ? fmt::format("; the first {} are listed", changed.size())
                            : "") +
                       ". Nothing was written.</p>" + moves.WithoutLimitsRowHtml(proposal.limits.value_or(today)) +
                       "<table id=\"changed-callers\"><tr><th>Name</th><th>Level</th>"
                       "<th>Next run (proposal)</th><th>Next run (today)</th></tr>";
    for (const KeptCaller& kept : changed) {
        // Points into `kept`, which stays in place while its row is written.
        const sysop_audit::AuditedCaller caller = kept.View();
        body += "<tr data-name=\"" + EscapeHtml(caller.name) + "\"><td>" + CallerLink(caller.name) + "</td>" +
                Cell(sysop_audit::CellsOf(caller).level, true) + Cell(sysop_audit::OutcomeText(caller, caller.next)) +
                Cell(sysop_audit::OutcomeText(caller, *caller.today)) + "</tr>";
    }
    // The form gets back the text as it was posted, not the converted or parsed one, so a further
    // preview starts from exactly what was sent.
    body += "</table><h2 id=\"another\">Another proposal</h2><p>This proposal again, to change further; or "
            "<a href=\"/policy\">start again from today's files</a>.</p>" +
            PolicyFormHtml(iniText, limitsText);
    return Document("Policy preview", body);
}

// Has a frame of its own without the navigation that Document adds. `failed` adds the line about
// the token, and what was typed is not repeated.
std::string BoardPages::Login(bool failed) const {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Log in - tolvane</title>"
           "<link rel=\"stylesheet\" href=\"/assets/style.css\"></head><body><main><h1>tolvane serve</h1>" +
           std::string(failed ? "<p class=\"error\">That is not the token.</p>" : "") +
           "<form method=\"post\" action=\"/login\"><label>Token <input type=\"password\" name=\"token\" "
           "autocomplete=\"current-password\"></label> <button>Log in</button></form></main></body></html>";
}

// `line` is plain text and is escaped here. The status is merely shown; sending it with the
// response is left to whoever calls this.
std::string BoardPages::Problem(int status, const std::string& line) const {
    return Document(fmt::format("Error {}", status),
                    fmt::format("<h1>Error {}</h1><p class=\"error\" id=\"problem\">{}</p>", status, EscapeHtml(line)));
}

void BoardPages::WriteAudit(std::FILE* out, sysop_audit::Format format, sysop_audit::Only only) const {
    // The same percentage goes to the writer and to the filter below, so both mean the same
    // callers by "at risk".
    sysop_audit::ReportSetup setup;
    setup.format = format;
    setup.only = only;
    setup.nearPercent = kNearPercent;
    sysop_audit::ReportOutput output(out);
    // Declared after `output`, which it writes through, and so destroyed before it.
    const std::unique_ptr<sysop_audit::ReportWriter> writer = sysop_audit::MakeReportWriter(setup, output);
    // The heading comes before any caller, and the rows are then written as the scan yields them,
    // without a list in memory. An error in the middle of the scan therefore comes after part of
    // the report was written.
    writer->WriteHeading();
    AuditEveryCaller(setup_.layout, module_, {}, [&](const userbase::ScannedCaller&, const sysop_audit::AuditedCaller& caller) {
        if (sysop_audit::Listed(caller, only, setup.nearPercent)) writer->WriteCaller(caller);
    });
    // Comes after the last row; an exception from the scan skips it.
    output.Flush();
}

std::string BoardPages::ScreenPicture(const std::string& name, int page) const {
    // Removed when the method ends, so the picture has to be in memory by then.
    const ScratchFolder folder;
    const fs::path picture = folder.Path() / "screen.png";
    const fs::path errors = folder.Path() / "errors";
    // The name is joined to its option in one argument, so a name that begins with a dash is not
    // taken for another option. `--dry-run` is what keeps the caller's data unchanged when a
    // picture is asked for.
    const int status = RunChild({setup_.program.string(), "run", setup_.layout.root.string(), "--user=" + name,
                                 "--dry-run", "--no-pause", "--screen", "plain", "--picture", picture.string(),
                                 "--module", setup_.modulePath},
                                "/dev/null", errors, kDryRunLimit);
    // Status 1 becomes a 404 and any other failure a 500, including the -1 of a run that gave no
    // status. The child's last line on stderr is the reason shown, if that file can be read.
    if (status != 0) {
        const HostResult<std::string> said = base::ReadRegularFile(errors.string(), 1 << 16);
        throw PageRefusal{status == 1 ? 404 : 500,
                          said ? LastLine(*said) : "the dry run of the caller failed"};
    }
    // The unnumbered picture can stand in for page 1 alone. For any other page the path stays
    // empty, which leads to the refusal below.
    const fs::path one = page == 1 ? picture : fs::path();
    const fs::path numbered = folder.Path() / fmt::format("screen-{}.png", page);
    std::error_code error;
    // A numbered picture wins over the unnumbered one: for page 2 it must be screen-2.png, while
    // page 1 may be screen-1.png or screen.png. The error code keeps the test from throwing, and a
    // failed one counts as no such file.
    const fs::path& chosen = fs::exists(numbered, error) ? numbered : one;
    if (chosen.empty() || !fs::exists(chosen, error)) throw PageRefusal{404, "the caller's screen has no such page"};
    // Reads at most 16 MiB (16 << 20 bytes).
    HostResult<std::string> bytes = base::ReadRegularFile(chosen.string(), 16 << 20);
    if (!bytes) throw HostError("cannot read the dry run's picture");
    return std::move(*bytes);
}

}  // namespace tolvane::host::serve
