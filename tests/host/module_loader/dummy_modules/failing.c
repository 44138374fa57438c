/* A module whose run fails inside it after it has written a new security
 * level into the caller's record, as a run that runs out of memory halfway
 * might: the host must save none of it. */
#include "tolvane/tolvane.h"
#include "tolvane/tolvane_records.h"

#include <stddef.h>

static const TolvaneModuleInfo kInfo = {
    sizeof(TolvaneModuleInfo), TOLVANE_MODULE_NAME,      TOLVANE_MODULE_VERSION,
    TOLVANE_SERVICES_V1,       TOLVANE_SERVICES_V1_SIZE, TOLVANE_HOST_DATA_V1_SIZE,
};

TOLVANE_EXPORT const TolvaneModuleInfo *tolvane_module_info(void) { return &kInfo; }

TOLVANE_EXPORT int tolvane_run(const TolvaneServices *services, TolvaneHostData *host_data,
                               int16_t word_count, char **words) {
    (void)services;
    (void)word_count;
    (void)words;
    tolvane_user_set_security_level(host_data->current_user, 1);
    return TOLVANE_ERROR_INTERNAL;
}

TOLVANE_EXPORT const char *tolvane_result_text(int result) {
    return result == TOLVANE_ERROR_INTERNAL ? "the test module fails every run" : NULL;
}
