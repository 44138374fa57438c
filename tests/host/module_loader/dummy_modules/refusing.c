/* A module with every entry point whose init refuses any table, to show how
 * the host reports a refusal. */
#include "tolvane/tolvane.h"

#include <stddef.h>

/* Describes itself as an ordinary version 1 module, so that the refusal comes from its calls and
   not from what it declares. Run and init return TOLVANE_ERROR_TABLE_TOO_OLD without a look at the
   table, and main answers that no init has succeeded. The result text gives the host words for the
   refusal. */
static const TolvaneModuleInfo kInfo = {
    sizeof(TolvaneModuleInfo), TOLVANE_MODULE_NAME,      TOLVANE_MODULE_VERSION,
    TOLVANE_SERVICES_V1,       TOLVANE_SERVICES_V1_SIZE, TOLVANE_HOST_DATA_V1_SIZE,
};

TOLVANE_EXPORT const TolvaneModuleInfo *tolvane_module_info(void) { return &kInfo; }

TOLVANE_EXPORT int tolvane_run(const TolvaneServices *services, TolvaneHostData *host_data,
                               int16_t word_count, char **words) {
    (void)services;
    (void)host_data;
    (void)word_count;
    (void)words;
    return TOLVANE_ERROR_TABLE_TOO_OLD;
}

TOLVANE_EXPORT int tolvane_init(const TolvaneServices *services, TolvaneHostData *host_data) {
    (void)services;
    (void)host_data;
    return TOLVANE_ERROR_TABLE_TOO_OLD;
}

TOLVANE_EXPORT int tolvane_main(int16_t word_count, char **words) {
    (void)word_count;
    (void)words;
    return TOLVANE_ERROR_NOT_INITIALISED;
}

TOLVANE_EXPORT void tolvane_exit(void) {}

TOLVANE_EXPORT const char *tolvane_result_text(int result) {
    /* Any other code, TOLVANE_ERROR_NOT_INITIALISED from tolvane_main among them, gets NULL. */
    return result == TOLVANE_ERROR_TABLE_TOO_OLD ? "the test module refuses every table" : NULL;
}
