/* The real module with a lowering that gives 100 minutes more than the real
 * one: what a host says of a lowering's minutes can be seen to be the loaded
 * module's answer. It exports the entries a host needs to load it and
 * tolvane_preview, each handed on to the real module. */
#include "tolvane/tolvane.h"

#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

/* The real module's entry `name`, copied into `entry`; ISO C has no cast
 * from dlsym's object pointer to a function pointer. */
static void FindReal(const char *name, void *entry, size_t size) {
    static void *real = NULL;
    void *symbol = NULL;
    if (real == NULL) real = dlopen(TOLVANE_REAL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (real != NULL) symbol = dlsym(real, name);
    memcpy(entry, &symbol, size);
}

TOLVANE_EXPORT const TolvaneModuleInfo *tolvane_module_info(void) {
    TolvaneModuleInfoFn real;
    FindReal("tolvane_module_info", &real, sizeof real);
    return real != NULL ? real() : NULL;
}

TOLVANE_EXPORT int tolvane_run(const TolvaneServices *services, TolvaneHostData *host_data,
                               int16_t word_count, char **words) {
    TolvaneRunFn real;
    FindReal("tolvane_run", &real, sizeof real);
    return real(services, host_data, word_count, words);
}

TOLVANE_EXPORT const char *tolvane_result_text(int result) {
    TolvaneResultTextFn real;
    FindReal("tolvane_result_text", &real, sizeof real);
    return real(result);
}

TOLVANE_EXPORT int tolvane_preview(const TolvaneHostData *host_data, int16_t minutes_left,
                                   TolvaneSettingLookup setting_lookup, void *lookup_context,
                                   TolvanePreview *out) {
    TolvanePreviewFn real;
    FindReal("tolvane_preview", &real, sizeof real);
    const int result = real(host_data, minutes_left, setting_lookup, lookup_context, out);
    if (result == TOLVANE_OK && out->outcome == TOLVANE_OUTCOME_LOWER) {
        out->minutes_change = (int16_t)((out->adjusts_minutes ? out->minutes_change : 0) + 100);
        out->adjusts_minutes = 1;
    }
    return result;
}
