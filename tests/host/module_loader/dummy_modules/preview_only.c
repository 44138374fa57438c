/* The real module as a module made before the previews under settings read
 * once: it hands every entry up to tolvane_preview on to the real module and
 * exports none of the later ones, so that a host's fallback to
 * tolvane_preview can be seen to give the same previews. */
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

TOLVANE_EXPORT int tolvane_init(const TolvaneServices *services, TolvaneHostData *host_data) {
    TolvaneInitFn real;
    FindReal("tolvane_init", &real, sizeof real);
    return real(services, host_data);
}

TOLVANE_EXPORT int tolvane_main(int16_t word_count, char **words) {
    TolvaneMainFn real;
    FindReal("tolvane_main", &real, sizeof real);
    return real(word_count, words);
}

TOLVANE_EXPORT void tolvane_exit(void) {
    TolvaneExitFn real;
    FindReal("tolvane_exit", &real, sizeof real);
    real();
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
    return real(host_data, minutes_left, setting_lookup, lookup_context, out);
}
