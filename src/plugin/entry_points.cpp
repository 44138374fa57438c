// The shared object's C entry points: the only names it exports.
//
// A host calls tolvane_init with its service table and record block, then
// tolvane_main once per run, then tolvane_exit. No C++ type or exception
// crosses this boundary: results are TolvaneResult codes, and whatever the
// core throws is caught before tolvane_main returns.
#include "host/record_views.h"
#include "host/main_entry.h"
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

// What tolvane_init keeps: a copy of the version 1 slots, so the host may
// let its own table go, and the host's record block, which the host refills
// before each run.
struct LoadedHost {
    bool initialised = false;
    TolvaneServicesV1 table{};
    const TolvaneHostDataV1* hostData = nullptr;
};

LoadedHost loaded;

constexpr TolvaneModuleInfo kModuleInfo = {
    sizeof(TolvaneModuleInfo), TOLVANE_MODULE_NAME,       TOLVANE_MODULE_VERSION,
    TOLVANE_SERVICES_V1,       sizeof(TolvaneServicesV1), sizeof(TolvaneHostDataV1),
};

int CheckTable(const TolvaneServices* services) {
    if (services == nullptr) return TOLVANE_ERROR_NO_TABLE;
    if (services->version < TOLVANE_SERVICES_V1) return TOLVANE_ERROR_TABLE_TOO_OLD;
    if (services->size < sizeof(TolvaneServicesV1)) return TOLVANE_ERROR_TABLE_TOO_SMALL;
    if (!tolvane::HasEveryV1Slot(*services)) return TOLVANE_ERROR_MISSING_SERVICE;
    return TOLVANE_OK;
}

int CheckHostDataBlock(const TolvaneHostData* hostData) {
    if (hostData == nullptr) return TOLVANE_ERROR_NO_TABLE;
    if (hostData->size < sizeof(TolvaneHostDataV1)) return TOLVANE_ERROR_BAD_HOST_DATA;
    return TOLVANE_OK;
}

}  // namespace

extern "C" {

TOLVANE_EXPORT const TolvaneModuleInfo* tolvane_module_info(void) { return &kModuleInfo; }

TOLVANE_EXPORT int tolvane_init(const TolvaneServices* services, TolvaneHostData* hostData) {
    loaded = LoadedHost{};
    int result = CheckTable(services);
    if (result == TOLVANE_OK) result = CheckHostDataBlock(hostData);
    if (result != TOLVANE_OK) return result;

    loaded.table = *services;
    loaded.hostData = hostData;
    loaded.initialised = true;
    return TOLVANE_OK;
}

TOLVANE_EXPORT int tolvane_main(int16_t wordCount, char** words) {
    if (!loaded.initialised) return TOLVANE_ERROR_NOT_INITIALISED;
    // The host refills the block between runs; check it as it is now.
    if (CheckHostDataBlock(loaded.hostData) != TOLVANE_OK) return TOLVANE_ERROR_BAD_HOST_DATA;
    tolvane::HostData data = tolvane::ToHostData(*loaded.hostData);
    if (!tolvane::HoldsAllFields(data)) return TOLVANE_ERROR_BAD_HOST_DATA;

    // A slot may call tolvane_exit or tolvane_init mid-run; the run keeps
    // using the table it started with.
    const TolvaneServicesV1 table = loaded.table;
    tolvane::ServiceTableHost host(table);
    try {
        return tolvane::MainEntry(host, data, wordCount, words);
    } catch (...) {
        // MainEntry catches what the run throws; this is the last guard that
        // no C++ exception unwinds into a C host.
        return 0;
    }
}

TOLVANE_EXPORT void tolvane_exit(void) { loaded = LoadedHost{}; }

TOLVANE_EXPORT const char* tolvane_result_text(int result) {
    switch (result) {
        case TOLVANE_OK: return "ok";
        case TOLVANE_ERROR_NO_TABLE: return "no service table or host data was given";
        case TOLVANE_ERROR_TABLE_TOO_OLD: return "the service table is older than the module needs";
        case TOLVANE_ERROR_TABLE_TOO_SMALL:
            return "the service table is smaller than its version requires";
        case TOLVANE_ERROR_MISSING_SERVICE: return "a service the module needs is missing (NULL)";
        case TOLVANE_ERROR_BAD_HOST_DATA:
            return "the host data lacks a record or a record is too small";
        case TOLVANE_ERROR_NOT_INITIALISED: return "the module was run before tolvane_init succeeded";
        default: return "unknown result";
    }
}

}  // extern "C"
