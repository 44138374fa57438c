/* A module built against a later header, which needs service table version 2
 * and its larger table: a version 1 host must not run it. */
#include "tolvane/tolvane.h"
#include "tolvane/tolvane_records.h"

#include <stddef.h>

static const TolvaneModuleInfo kInfo = {
    sizeof(TolvaneModuleInfo), TOLVANE_MODULE_NAME, TOLVANE_MODULE_VERSION,
    TOLVANE_SERVICES_V1 + 1,   sizeof(TolvaneServices) + sizeof(void (*)(void)),
    TOLVANE_HOST_DATA_V1_SIZE,
};

TOLVANE_EXPORT const TolvaneModuleInfo *tolvane_module_info(void) { return &kInfo; }

/* A host that runs it all the same sees the caller's level changed. */
TOLVANE_EXPORT int tolvane_run(const TolvaneServices *services, TolvaneHostData *host_data,
                               int16_t word_count, char **words) {
    (void)services;
    (void)word_count;
    (void)words;
    tolvane_user_set_security_level(host_data->current_user, 1);
    return TOLVANE_OK;
}

TOLVANE_EXPORT const char *tolvane_result_text(int result) {
    (void)result;
    return "the newer test module";
}
