/*
 * Turns the decoded parameters of a page's request into a checked query struct, and a callers
 * query back into the text of a link. Each parser first turns away keys its page does not take,
 * then fetches its parameters one by one through the helpers below, and returns at the first
 * failure with that failure's line. An absent parameter leaves the struct's default standing, and
 * so does an empty one where the parser accepts it, as a form sends for a field left blank. No
 * state is kept between calls.
 */
#include "host/serve/board_query.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "host/serve/html_text.h"

namespace tolvane::host::serve {
namespace {

// Read in both directions: ParseCallersQuery looks a column up by its name, ColumnName a name by
// its column. A new CallerColumn needs a row here, or links would fall back to "name" and the page
// would refuse to sort by it.
constexpr std::array<std::pair<CallerColumn, std::string_view>, 8> kColumns = {{
    {CallerColumn::kName, "name"},
    {CallerColumn::kLevel, "level"},
    {CallerColumn::kTier, "tier"},
    {CallerColumn::kKbytes, "kbytes"},
    {CallerColumn::kKbToUpload, "kb_to_upload"},
    {CallerColumn::kFiles, "files"},
    {CallerColumn::kFilesToUpload, "files_to_upload"},
    {CallerColumn::kOutcome, "outcome"},
}};

// Matched exactly, case included. CallersQueryString puts an outcome into a link unescaped, which
// works because these names hold nothing but lowercase letters and underscores.
constexpr std::array<std::string_view, 6> kOutcomes = {"raise", "lower", "keep", "no_ratio", "no_settings", "refused"};

Failure Refused(const std::string& what) { return Failure{0, what}; }

// The one value of `key`, or nullopt; fails for a key given twice or one
// the page does not take.
HostResult<std::optional<std::string>> OneValue(const QueryParameters& parameters, const std::string& key) {
    // The map can hold a key several times, so the whole range is looked at: an empty range is an
    // absent parameter, and a second entry is refused even when both values are equal.
    const auto [first, last] = parameters.equal_range(key);
    if (first == last) return std::optional<std::string>();
    if (std::next(first) != last) return Refused("the parameter " + key + " is given more than once");
    return std::optional(first->second);
}

// Run before any value is read, so a misspelt key such as "ordr" is reported rather than silently
// leaving the default order.
HostStatus OnlyKnown(const QueryParameters& parameters, const std::set<std::string_view>& known) {
    for (const auto& [key, value] : parameters)
        if (!known.contains(key)) return Refused("this page takes no parameter \"" + key + "\"");
    return Done{};
}

// Ten bytes, with dashes at indexes 4 and 7 and digits elsewhere. This fixed width is what lets
// ParseHistoryQuery compare two dates as plain strings.
bool IsDate(std::string_view text) {
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

HostResult<std::optional<std::string>> DateValue(const QueryParameters& parameters, const std::string& key) {
    HostResult<std::optional<std::string>> value = OneValue(parameters, key);
    if (!value || !*value) return value;
    // A blank date field becomes nullopt, so it sets no bound instead of failing the form check.
    if ((*value)->empty()) return std::optional<std::string>();
    if (!IsDate(**value)) return Refused(key + " takes a date such as 2026-01-31");
    return value;
}

HostResult<std::optional<std::string>> NameValue(const QueryParameters& parameters, const std::string& key) {
    HostResult<std::optional<std::string>> value = OneValue(parameters, key);
    // The limit counts bytes, not letters: a name in a multi-byte encoding reaches it sooner. An
    // empty value passes through here, and each parser decides what it means.
    if (value && *value && (*value)->size() > kLongestNameAsked)
        return Refused(fmt::format("a name of more than {} bytes is no caller's", kLongestNameAsked));
    // A NUL would end the name where a dry run of the caller is given it.
    if (value && *value && (*value)->find('\0') != std::string::npos) return Refused("a name holds no NUL byte");
    return value;
}

}  // namespace

std::string_view ColumnName(CallerColumn column) {
    for (const auto& [known, name] : kColumns)
        if (known == column) return name;
    return "name";
}

HostResult<CallersQuery> ParseCallersQuery(const QueryParameters& parameters) {
    if (const HostStatus known = OnlyKnown(parameters, {"sort", "order", "page", "outcome", "at_risk", "only", "name"}); !known)
        return known.Error();
    CallersQuery query;
    const auto sort = OneValue(parameters, "sort");
    if (!sort) return sort.Error();
    if (*sort && !(*sort)->empty()) {
        // The name must match a table row in full; "Level" or "lev" is refused.
        const auto found = std::find_if(kColumns.begin(), kColumns.end(),
                                        [&](const auto& column) { return column.second == **sort; });
        if (found == kColumns.end()) return Refused("the callers cannot be ordered by \"" + **sort + "\"");
        query.sort = found->first;
    }
    const auto order = OneValue(parameters, "order");
    if (!order) return order.Error();
    if (*order && **order != "asc" && **order != "desc" && !(*order)->empty())
        return Refused("order is asc or desc");
    // Absent, empty and "asc" all come out as ascending.
    query.descending = *order && **order == "desc";
    const auto page = OneValue(parameters, "page");
    if (!page) return page.Error();
    if (*page && !(*page)->empty()) {
        const std::string& text = **page;
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars stops at the first character that is not part of the number, so the end is
        // checked too: "12x" parses as 12 but is refused. A number too large for 64 bits is
        // refused through the error code.
        if (error != std::errc() || end != text.data() + text.size() || number < 1)
            return Refused("page is a whole number from 1");
        // With 50 callers to a page, page 200 ends at row 10000 of the order.
        if (number > kDeepestPage)
            return Refused(fmt::format("pages go to {}; deeper callers are in the downloads", kDeepestPage));
        query.page = number;
    }
    const auto outcome = OneValue(parameters, "outcome");
    if (!outcome) return outcome.Error();
    if (*outcome && !(*outcome)->empty()) {
        if (std::find(kOutcomes.begin(), kOutcomes.end(), **outcome) == kOutcomes.end())
            return Refused("no outcome is called \"" + **outcome + "\"");
        query.outcome = **outcome;
    }
    const auto atRisk = OneValue(parameters, "at_risk");
    if (!atRisk) return atRisk.Error();
    if (*atRisk && **atRisk != "1" && **atRisk != "0" && !(*atRisk)->empty()) return Refused("at_risk is 1 or 0");
    query.atRisk = *atRisk && **atRisk == "1";
    // The downloads' word for the same lists.
    const auto only = OneValue(parameters, "only");
    if (!only) return only.Error();
    if (*only && **only != "all" && **only != "changes" && **only != "at-risk" && !(*only)->empty())
        return Refused("only is all, changes or at-risk");
    // Either spelling switches the list on, and neither switches it off: at_risk=0 with
    // only=at-risk still gives the callers at risk.
    query.atRisk = query.atRisk || (*only && **only == "at-risk");
    query.changes = *only && **only == "changes";
    const auto name = NameValue(parameters, "name");
    if (!name) return name.Error();
    if (*name) query.name = **name;
    return query;
}

std::string CallersQueryString(const CallersQuery& query) {
    // The sort is written even when it is the default, so that each later part can begin with "&".
    // The other parts are left out at their defaults, and ParseCallersQuery reads the link back to
    // an equal query.
    std::string text = "?sort=" + std::string(ColumnName(query.sort)) + (query.descending ? "&order=desc" : "");
    if (query.page != 1) text += "&page=" + std::to_string(query.page);
    if (!query.outcome.empty()) text += "&outcome=" + query.outcome;
    if (query.atRisk) text += "&at_risk=1";
    if (query.changes) text += "&only=changes";
    if (!query.name.empty()) {
        // Escaped because a caller's name may hold "&" or "=", which would otherwise be read as
        // the start of another parameter or value.
        text += "&name=" + EscapeQueryValue(query.name);
    }
    return text;
}

HostResult<HistoryQuery> ParseHistoryQuery(const QueryParameters& parameters) {
    if (const HostStatus known = OnlyKnown(parameters, {"from", "to", "name"}); !known) return known.Error();
    HistoryQuery query;
    const auto from = DateValue(parameters, "from");
    if (!from) return from.Error();
    const auto to = DateValue(parameters, "to");
    if (!to) return to.Error();
    const auto name = NameValue(parameters, "name");
    if (!name) return name.Error();
    query.from = *from;
    query.to = *to;
    if (*name && !(*name)->empty()) query.name = **name;
    // String order is date order here, since both have passed IsDate. Equal dates are accepted and
    // ask for that one day.
    if (query.from && query.to && *query.to < *query.from) return Refused("the dates run backwards");
    return query;
}

HostResult<std::string> ParseCallerName(const QueryParameters& parameters) {
    // "page" is let through, but its value is neither read nor checked here.
    if (const HostStatus known = OnlyKnown(parameters, {"name", "page"}); !known) return known.Error();
    const auto name = NameValue(parameters, "name");
    if (!name) return name.Error();
    // An empty name counts as a missing one, unlike on the callers and history pages, where it
    // means no filter.
    if (!*name || (*name)->empty()) return Refused("which caller? give name=");
    return **name;
}

}  // namespace tolvane::host::serve
