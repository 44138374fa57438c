// The shared object's C entry points: the only names it exports.
//
// A host calls tolvane_run once per run with its service table and record
// block, or, one caller at a time, tolvane_init, tolvane_main per run and
// tolvane_exit. No C++ type or exception crosses this boundary: results are
// TolvaneResult codes, and whatever the core throws is caught before an entry
// returns.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/config/decimal_text.h"
#include "core/enforce/change_notices.h"
#include "core/services/module_version.h"
#include "core/services/record_views.h"
#include "host_data_check.h"
#include "core/run/main_entry.h"
#include "core/run/preview.h"
#include "service_table_host.h"
#include "tolvane/tolvane.h"

namespace {

// The record offsets a host compiles against must be the ones the core reads.
namespace user = tolvane::user_field;
namespace limit = tolvane::limit_field;
namespace config = tolvane::config_field;
static_assert(TOLVANE_USER_NAME_OFFSET == user::kName);
static_assert(TOLVANE_USER_NAME_SIZE == user::kNameSize);
static_assert(TOLVANE_USER_SECURITY_LEVEL_OFFSET == user::kSecurityLevel);
static_assert(TOLVANE_USER_NUM_DOWNLOADS_OFFSET == user::kNumDownloads);
static_assert(TOLVANE_USER_KB_DOWNLOADED_OFFSET == user::kKbDownloaded);
static_assert(TOLVANE_USER_NUM_UPLOADS_OFFSET == user::kNumUploads);
static_assert(TOLVANE_USER_KB_UPLOADED_OFFSET == user::kKbUploaded);
static_assert(TOLVANE_USER_RECORD_MIN_SIZE == user::kMinRecordSize);
static_assert(TOLVANE_LIMIT_RECORD_SIZE == limit::kRecordSize);
static_assert(TOLVANE_LIMIT_LEVEL_OFFSET == limit::kLevel);
static_assert(TOLVANE_LIMIT_TIME_LIMIT_OFFSET == limit::kTimeLimit);
static_assert(TOLVANE_LIMIT_FREE_DOWNLOAD_KB_OFFSET == limit::kFreeDownloadKb);
static_assert(TOLVANE_LIMIT_RATIO_PERCENT_OFFSET == limit::kRatioPercent);
static_assert(TOLVANE_CONFIG_PEX_DIR_OFFSET == config::kPexDir);
static_assert(TOLVANE_CONFIG_MIN_SIZE == config::kMinRecordSize);
static_assert(std::string_view(TOLVANE_MODULE_VERSION) == tolvane::kModuleVersion);

// The core keeps its own copy of what it tells of a change of level, as of
// the offsets above, so that it needs nothing of the C header; these checks
// hold the two equal.
static_assert(TOLVANE_RATIO_ACTION == tolvane::kRatioHostAction);
static_assert(std::string_view(TOLVANE_RAISE_ACTION_NAME) == tolvane::kRaiseNotice.actionName);
static_assert(std::string_view(TOLVANE_LOWER_ACTION_NAME) == tolvane::kLowerNotice.actionName);
static_assert(std::string_view(TOLVANE_RAISE_TEMPLATE) == tolvane::kRaiseNotice.templateName);
static_assert(std::string_view(TOLVANE_LOWER_TEMPLATE) == tolvane::kLowerNotice.templateName);
static_assert(std::string_view(TOLVANE_RAISE_SUBJECT) == tolvane::kRaiseNotice.subject);
static_assert(std::string_view(TOLVANE_LOWER_SUBJECT) == tolvane::kLowerNotice.subject);

// Version 1 is frozen: its sizes are those of the structs as they stand now,
// whatever later versions append.
static_assert(TOLVANE_SERVICES_V1_SIZE <= sizeof(TolvaneServices));
static_assert(TOLVANE_HOST_DATA_V1_SIZE <= sizeof(TolvaneHostData));

// The host's table as the module uses it: the bytes the host filled, and
// zeros after them, so that a later slot a shorter table lacks reads as NULL.
struct CheckedTable {
    int result = TOLVANE_OK;
    TolvaneServices table{};
};

// The host's block likewise: only the bytes the host filled are read.
struct CheckedBlock {
    int result = TOLVANE_OK;
    TolvaneHostData block{};
};

// The size is checked before anything else is read: a table smaller than
// version 1 may end right after it.
CheckedTable CheckTable(const TolvaneServices* services) {
    CheckedTable checked;
    if (services == nullptr) {
        checked.result = TOLVANE_ERROR_NO_TABLE;
    } else if (services->size < TOLVANE_SERVICES_V1_SIZE) {
        checked.result = TOLVANE_ERROR_TABLE_TOO_SMALL;
    } else if (services->version < TOLVANE_SERVICES_V1) {
        checked.result = TOLVANE_ERROR_TABLE_TOO_OLD;
    } else {
        std::memcpy(&checked.table, services, std::min<std::size_t>(services->size, sizeof checked.table));
        if (!tolvane::HasEveryV1Slot(checked.table)) checked.result = TOLVANE_ERROR_MISSING_SERVICE;
    }
    return checked;
}

CheckedBlock CheckHostData(const TolvaneHostData* hostData) {
    CheckedBlock checked;
    if (hostData == nullptr) {
        checked.result = TOLVANE_ERROR_NO_TABLE;
    } else if (hostData->size < TOLVANE_HOST_DATA_V1_SIZE) {
        checked.result = TOLVANE_ERROR_BAD_HOST_DATA;
    } else {
        std::memcpy(&checked.block, hostData, std::min<std::size_t>(hostData->size, sizeof checked.block));
        checked.result = tolvane::CheckHostRecords(checked.block);
    }
    return checked;
}

std::int32_t OutcomeCode(const tolvane::LevelDecision& decision) {
    using Kind = tolvane::LevelDecision::Kind;
    switch (decision.kind) {
        case Kind::kRaise: return TOLVANE_OUTCOME_RAISE;
        case Kind::kLower: return TOLVANE_OUTCOME_LOWER;
        case Kind::kKeep: return TOLVANE_OUTCOME_KEEP;
        case Kind::kNoRatio: return TOLVANE_OUTCOME_NO_RATIO;
        case Kind::kNoSettings: break;
    }
    return TOLVANE_OUTCOME_NO_SETTINGS;
}

std::int32_t NoRatioCode(const tolvane::LevelDecision& decision) {
    if (decision.kind != tolvane::LevelDecision::Kind::kNoRatio) return TOLVANE_NO_RATIO_NONE;
    return decision.noRatio == tolvane::NoRatioReason::kZeroRatioPercent ? TOLVANE_NO_RATIO_ZERO_PERCENT
                                                                          : TOLVANE_NO_RATIO_NO_LIMIT_ROW;
}

void PutFigures(const tolvane::RatioStatistics& stats, TolvanePreview& out) {
    out.caller_limit = static_cast<std::uint32_t>(stats.CallerLimit);
    out.file_ratio = stats.FileRatio;
    out.upload_units = stats.UploadUnits;
    out.ratio_factor = stats.RatioFactor;
    out.relative_download = stats.RelativeDownload;
    out.relative_upload = stats.RelativeUpload;
    out.charged_download = stats.ChargedDownload;
    out.download_allowance = stats.DownloadAllowance;
    out.kb_left = stats.KbLeft;
    out.kb_over = stats.KbOver;
    out.kb_to_upload = stats.KbToUpload;
    out.files_allowed = stats.FilesAllowed;
    out.files_left = stats.FilesLeft;
    out.files_over = stats.FilesOver;
    out.files_to_upload = stats.FilesToUpload;
    out.file_ratio_percent = stats.FileRatioPercent;
    out.caller_tier = stats.CallerTier;
    out.free_download_kb = stats.FreeDownloadKb;
    out.ratio_percent = stats.RatioPercent;
    out.tens_mode = stats.TensMode;
    out.within_kb_ratio = stats.WithinKbRatio;
    out.within_file_ratio = stats.WithinFileRatio;
}

// The decision as a preview and a run's report both give it.
template <typename CStruct>
void PutDecision(const tolvane::LevelDecision& decision, std::optional<std::int16_t> minutesChange,
                 std::uint16_t level, CStruct& out) {
    out.outcome = OutcomeCode(decision);
    out.no_ratio = NoRatioCode(decision);
    out.security_level = level;
    if (decision.change) {
        out.new_level = decision.change->newLevel;
        out.change_tier = static_cast<std::int16_t>(decision.change->tier);
    }
    if (minutesChange) {
        out.adjusts_minutes = 1;
        out.minutes_change = *minutesChange;
    }
}

TolvanePreview ToCPreview(const tolvane::RunPreview& preview, std::uint16_t level) {
    TolvanePreview out{};
    out.version = TOLVANE_PREVIEW_V1;
    PutDecision(preview.decision, preview.minutesChange, level, out);
    if (preview.standing.stats) PutFigures(*preview.standing.stats, out);
    return out;
}

TolvaneRunReport ToCReport(const tolvane::FinishedRun& ran, std::uint16_t levelBefore) {
    TolvaneRunReport out{};
    out.version = TOLVANE_RUN_REPORT_V1;
    PutDecision(ran.plan.decision, ran.minutesChange, levelBefore, out);
    if (const auto& stats = ran.plan.standing.stats) {
        out.within_kb_ratio = stats->WithinKbRatio;
        out.within_file_ratio = stats->WithinFileRatio;
    }
    return out;
}

// Fills a struct of the host's whose first field is its size: the fields
// that fit within that size. A host compiled with a later, larger struct
// keeps the fields this module does not know; its size stays as it set it.
template <typename CStruct>
void CopyOut(const CStruct& filled, CStruct& out) {
    const std::size_t filledBytes = std::min<std::size_t>(out.size, sizeof filled) - sizeof out.size;
    std::memcpy(reinterpret_cast<unsigned char*>(&out) + sizeof out.size,
                reinterpret_cast<const unsigned char*>(&filled) + sizeof out.size, filledBytes);
}

// One run on a checked table and block; `report`, when given, receives what
// the run did. A slot may call tolvane_exit or tolvane_init mid-run; the run
// keeps using the table it was given.
int RunChecked(const TolvaneServices& table, const TolvaneHostData& block, std::int16_t wordCount,
               TolvaneRunReport* report = nullptr) {
    tolvane::ServiceTableHost host(table);
    tolvane::HostData data = tolvane::ToHostData(block);
    try {
        const std::uint16_t levelBefore = tolvane::CurrentUser(data).SecurityLevel();
        const tolvane::FinishedRun ran = tolvane::RunToEnd(host, data, wordCount);
        switch (ran.end) {
            case tolvane::RunEnd::kCompleted:
            case tolvane::RunEnd::kEndedEarly:
                if (report != nullptr) CopyOut(ToCReport(ran, levelBefore), *report);
                return TOLVANE_OK;
            // CheckHostRecords lets no block through that the core would
            // not start on: if it did, the checks and the core disagree.
            case tolvane::RunEnd::kNotStarted:
            case tolvane::RunEnd::kFailed: return TOLVANE_ERROR_INTERNAL;
        }
    } catch (...) {
        // RunToEnd catches what the run throws; this is the last guard
        // that no C++ exception unwinds into a C host.
    }
    return TOLVANE_ERROR_INTERNAL;
}

// What tolvane_init keeps for tolvane_main, the one-caller form: a copy of
// the table, so the host may let its own go, and the address of the host's
// block, which the host refills before each run. tolvane_run uses none of it.
struct InitialisedHost {
    TolvaneServices table{};
    const TolvaneHostData* hostData = nullptr;
};

std::optional<InitialisedHost> initialised;

constexpr TolvaneModuleInfo kModuleInfo = {
    sizeof(TolvaneModuleInfo), TOLVANE_MODULE_NAME,       TOLVANE_MODULE_VERSION,
    TOLVANE_SERVICES_V1,       TOLVANE_SERVICES_V1_SIZE, TOLVANE_HOST_DATA_V1_SIZE,
};

static_assert(TOLVANE_PREVIEW_V1_SIZE <= sizeof(TolvanePreview));
static_assert(TOLVANE_RUN_REPORT_V1_SIZE <= sizeof(TolvaneRunReport));

// A preview's settings: the host's lookup, read with the module's own
// decimal conversion, since a preview has no service table to ask.
class LookupSettingsSource final : public tolvane::SettingsSource {
public:
    LookupSettingsSource(TolvaneSettingLookup lookup, void* context)
        : lookup_(lookup), context_(context) {}

    bool Exists() override { return lookup_ != nullptr; }
    bool Lookup(const char* key, char* buffer, std::uint16_t capacity) override {
        return lookup_(context_, key, buffer, capacity) != 0;
    }
    std::int16_t DecimalToNumber(const char* text) override {
        return tolvane::DecimalTextToNumber(text);
    }

private:
    TolvaneSettingLookup lookup_;
    void* context_;
};

// A preview's checks and its filling of `out`, around `preview`, which
// makes the core's preview from the checked block.
template <typename Preview>
int PreviewInto(const TolvaneHostData* hostData, TolvanePreview* out, Preview preview) {
    if (out == nullptr || hostData == nullptr) return TOLVANE_ERROR_NO_TABLE;
    if (out->size < TOLVANE_PREVIEW_V1_SIZE) return TOLVANE_ERROR_PREVIEW_TOO_SMALL;
    const CheckedBlock block = CheckHostData(hostData);
    if (block.result != TOLVANE_OK) return block.result;

    TolvanePreview filled;
    try {
        const tolvane::HostData data = tolvane::ToHostData(block.block);
        filled = ToCPreview(preview(data), tolvane::CurrentUser(data).SecurityLevel());
    } catch (...) {
        // Only memory can run out here; no C++ exception reaches a C host.
        return TOLVANE_ERROR_INTERNAL;
    }
    CopyOut(filled, *out);
    return TOLVANE_OK;
}

}  // namespace

// The settings of tolvane_read_preview_settings: none for a missing TOLVANE.INI.
struct TolvanePreviewSettings {
    std::optional<tolvane::RatioSettings> settings;
};

extern "C" {

TOLVANE_EXPORT const TolvaneModuleInfo* tolvane_module_info(void) { return &kModuleInfo; }

TOLVANE_EXPORT int tolvane_run(const TolvaneServices* services, TolvaneHostData* hostData,
                               int16_t wordCount, char** /*words: only their count is read*/) {
    const CheckedTable table = CheckTable(services);
    if (table.result != TOLVANE_OK) return table.result;
    const CheckedBlock block = CheckHostData(hostData);
    if (block.result != TOLVANE_OK) return block.result;
    return RunChecked(table.table, block.block, wordCount);
}

TOLVANE_EXPORT int tolvane_run_and_report(const TolvaneServices* services, TolvaneHostData* hostData,
                                          int16_t wordCount, char** /*words: only their count is read*/,
                                          TolvaneRunReport* report) {
    const CheckedTable table = CheckTable(services);
    if (table.result != TOLVANE_OK) return table.result;
    const CheckedBlock block = CheckHostData(hostData);
    if (block.result != TOLVANE_OK) return block.result;
    if (report == nullptr) return TOLVANE_ERROR_NO_TABLE;
    if (report->size < TOLVANE_RUN_REPORT_V1_SIZE) return TOLVANE_ERROR_REPORT_TOO_SMALL;
    return RunChecked(table.table, block.block, wordCount, report);
}

TOLVANE_EXPORT int tolvane_init(const TolvaneServices* services, TolvaneHostData* hostData) {
    initialised.reset();
    const CheckedTable table = CheckTable(services);
    if (table.result != TOLVANE_OK) return table.result;
    const CheckedBlock block = CheckHostData(hostData);
    if (block.result != TOLVANE_OK) return block.result;
    initialised = InitialisedHost{table.table, hostData};
    return TOLVANE_OK;
}

TOLVANE_EXPORT int tolvane_main(int16_t wordCount, char** /*words: only their count is read*/) {
    if (!initialised) return TOLVANE_ERROR_NOT_INITIALISED;
    // The host refills the block between runs; check it as it is now.
    const CheckedBlock block = CheckHostData(initialised->hostData);
    if (block.result != TOLVANE_OK) return block.result;
    const TolvaneServices table = initialised->table;
    // This entry gives 0 for every run that started, as a host that knows
    // only it expects; tolvane_run tells a failure inside the module apart.
    const int result = RunChecked(table, block.block, wordCount);
    return result == TOLVANE_ERROR_INTERNAL ? TOLVANE_OK : result;
}

TOLVANE_EXPORT void tolvane_exit(void) { initialised.reset(); }

TOLVANE_EXPORT int tolvane_preview(const TolvaneHostData* hostData, int16_t minutesLeft,
                                   TolvaneSettingLookup settingLookup, void* lookupContext,
                                   TolvanePreview* out) {
    return PreviewInto(hostData, out, [&](const tolvane::HostData& data) {
        LookupSettingsSource source(settingLookup, lookupContext);
        return tolvane::PreviewRun(data, source, minutesLeft);
    });
}

TOLVANE_EXPORT int tolvane_read_preview_settings(TolvaneSettingLookup settingLookup, void* lookupContext,
                                                 TolvanePreviewSettings** out) {
    if (out == nullptr) return TOLVANE_ERROR_NO_TABLE;
    try {
        LookupSettingsSource source(settingLookup, lookupContext);
        *out = new TolvanePreviewSettings{tolvane::ReadRatioSettings(source)};
    } catch (...) {
        return TOLVANE_ERROR_INTERNAL;
    }
    return TOLVANE_OK;
}

TOLVANE_EXPORT void tolvane_free_preview_settings(TolvanePreviewSettings* settings) { delete settings; }

TOLVANE_EXPORT int tolvane_preview_with_settings(const TolvaneHostData* hostData, int16_t minutesLeft,
                                                 const TolvanePreviewSettings* settings, TolvanePreview* out) {
    if (settings == nullptr) return TOLVANE_ERROR_NO_TABLE;
    return PreviewInto(hostData, out, [&](const tolvane::HostData& data) {
        return tolvane::PreviewRun(data, settings->settings ? &*settings->settings : nullptr, minutesLeft);
    });
}

TOLVANE_EXPORT const char* tolvane_result_text(int result) {
    switch (result) {
        case TOLVANE_OK: return "ok";
        case TOLVANE_ERROR_NO_TABLE: return "no service table or host data was given";
        case TOLVANE_ERROR_TABLE_TOO_OLD: return "the service table is older than the module needs";
        case TOLVANE_ERROR_TABLE_TOO_SMALL:
            return "the service table is smaller than its version requires";
        case TOLVANE_ERROR_MISSING_SERVICE: return "a service the module needs is missing (NULL)";
        case TOLVANE_ERROR_BAD_HOST_DATA: return "the host data block is smaller than version 1's";
        case TOLVANE_ERROR_NOT_INITIALISED: return "the module was run before tolvane_init succeeded";
        case TOLVANE_ERROR_INTERNAL: return "the run failed inside the module";
        case TOLVANE_ERROR_NO_USER_RECORD: return "the host data has no user record (current_user is NULL)";
        case TOLVANE_ERROR_USER_RECORD_TOO_SMALL:
            return "the user record is smaller than TOLVANE_USER_RECORD_MIN_SIZE";
        case TOLVANE_ERROR_LIMIT_COUNT_NEGATIVE: return "limit_count is negative";
        case TOLVANE_ERROR_LIMIT_TABLE_TOO_SMALL:
            return "the limit table holds fewer rows than limit_count";
        case TOLVANE_ERROR_NO_SYSTEM_CONFIG:
            return "the host data has no system configuration (system_config is NULL)";
        case TOLVANE_ERROR_CONFIG_TOO_SMALL:
            return "the system configuration does not hold the PEX directory text with its NUL";
        case TOLVANE_ERROR_BAD_PEX_DIR: return "the PEX directory text is empty or does not end in \"/\"";
        case TOLVANE_ERROR_NO_MSG_TMP_DIR: return "the host data has no message directory (msg_tmp_dir is NULL)";
        case TOLVANE_ERROR_BAD_MSG_TMP_DIR: return "msg_tmp_dir is empty or does not end in \"/\"";
        case TOLVANE_ERROR_NO_SYSTEM_DIR: return "the host data has no system directory (system_dir is NULL)";
        case TOLVANE_ERROR_BAD_SYSTEM_DIR: return "system_dir is empty or does not end in \"/\"";
        case TOLVANE_ERROR_PREVIEW_TOO_SMALL: return "the preview struct is smaller than its version 1";
        case TOLVANE_ERROR_REPORT_TOO_SMALL: return "the run report struct is smaller than its version 1";
        default: return "unknown result";
    }
}

}  // extern "C"
