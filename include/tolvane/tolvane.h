/*
 * tolvane.h - the one header a host needs to load the TOLVANE module.
 *
 * TOLVANE is a plug-in that keeps a caller's download ratio. A host loads the
 * shared object into its own process (dlopen), looks up the entry points
 * declared at the end of this header, and runs the module once per session
 * of a caller on a node, handing it a table of the host's services
 * (TolvaneServices) and a block of the host's records (TolvaneHostData).
 * <tolvane/tolvane_records.h> reads and writes the records' fields.
 *
 * Everything the module does reaches the outside world through the service
 * table: the module opens no file, writes no byte to a terminal and allocates
 * its copy buffer through no other path. Every slot receives the host's
 * `context` pointer first, so each caller can have a state of its own.
 *
 * Versioning. Both structs begin with their size in bytes as the host fills
 * them. Fields and slots are only ever appended, grouped under the version
 * that added them, and nothing is ever removed or moved, so version 1 is
 * frozen: TOLVANE_SERVICES_V1_SIZE and TOLVANE_HOST_DATA_V1_SIZE are its
 * sizes, whatever later versions append. The module checks a struct's size
 * before it reads anything else from it, and refuses one smaller than the
 * version it needs; a host asks tolvane_module_info() which version that is.
 * An older module given a newer, larger struct ignores what it does not know.
 *
 * Slots added after version 1 are optional: a host may leave them NULL (or
 * give a table too short to hold them), and the module checks a later slot
 * before it calls it. Every slot of version 1 is required.
 *
 * Threads. tolvane_run keeps nothing between or across calls: a host may run
 * it for several callers at once, from several threads, each with its own
 * table and block (and a context of its own, if the slots share nothing).
 * The slots of one run are called on the thread that called tolvane_run, one
 * at a time. tolvane_init, tolvane_main and tolvane_exit are the older form
 * for one caller at a time: they keep the table in the module.
 *
 * Texts are NUL-terminated byte strings in code page 437. Directory texts end
 * with the host's path separator: the module appends file names directly.
 *
 * Valid as C99 and as C++.
 */
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TOLVANE_EXPORT __declspec(dllexport)
#else
#define TOLVANE_EXPORT __attribute__((visibility("default")))
#endif

/* The module's name and version, as tolvane_module_info() reports them. */
#define TOLVANE_MODULE_NAME "TOLVANE"
#define TOLVANE_MODULE_VERSION "V3.00"

/* ------------------------------------------------------------------------ */
/* The host's records                                                       */
/* ------------------------------------------------------------------------ */

/*
 * The host lends three records as byte blocks in fixed little-endian layouts.
 * Only the fields below are read; of them only the caller's security level is
 * ever written. Every other byte belongs to the host and is left untouched.
 */

/* The caller's user record. */
#define TOLVANE_USER_NAME_OFFSET 0x004u           /* text, NUL-terminated within the field */
#define TOLVANE_USER_NAME_SIZE 0x05Cu             /* bytes 0x004 to 0x05F */
#define TOLVANE_USER_SECURITY_LEVEL_OFFSET 0x060u /* 16-bit, the one field written */
#define TOLVANE_USER_NUM_DOWNLOADS_OFFSET 0x23Cu  /* 32-bit unsigned */
#define TOLVANE_USER_KB_DOWNLOADED_OFFSET 0x240u  /* 32-bit unsigned */
#define TOLVANE_USER_NUM_UPLOADS_OFFSET 0x244u    /* 32-bit unsigned */
#define TOLVANE_USER_KB_UPLOADED_OFFSET 0x248u    /* 32-bit unsigned */
#define TOLVANE_USER_RECORD_MIN_SIZE 0x24Cu       /* smallest block holding every field */

/* One row of the table of limits per security level; rows lie back to back. */
#define TOLVANE_LIMIT_RECORD_SIZE 28u
#define TOLVANE_LIMIT_LEVEL_OFFSET 0x00u            /* 16-bit */
#define TOLVANE_LIMIT_TIME_LIMIT_OFFSET 0x02u       /* 16-bit signed, minutes */
#define TOLVANE_LIMIT_FREE_DOWNLOAD_KB_OFFSET 0x0Eu /* 16-bit unsigned */
#define TOLVANE_LIMIT_RATIO_PERCENT_OFFSET 0x10u    /* 8-bit unsigned */

/* The host's system configuration. */
#define TOLVANE_CONFIG_PEX_DIR_OFFSET 0x507u /* directory text holding TOLVANE.INI */
#define TOLVANE_CONFIG_MIN_SIZE 0x508u

/*
 * The block of values the host fills before a run. The host owns the block
 * and every pointer in it.
 */
typedef struct TolvaneHostData {
    uint32_t size; /* the bytes of this block the host filled: sizeof(TolvaneHostData) */

    /* --- Version 1 ------------------------------------------------------ */

    uint8_t *current_user; /* the caller now online; the level is written here */
    size_t current_user_size;

    const uint8_t *limit_table; /* limit_count rows of TOLVANE_LIMIT_RECORD_SIZE */
    size_t limit_table_size;
    int16_t limit_count;

    uint16_t node_number; /* names the activity note USERDOES.<node> */

    const char *msg_tmp_dir; /* where the message body file MSGTMP is written */
    const char *system_dir;  /* activity notes and the message templates */

    const uint8_t *system_config;
    size_t system_config_size;
} TolvaneHostData;

/* The size of version 1's block: up to the end of system_config_size. */
#define TOLVANE_HOST_DATA_V1_SIZE \
    (offsetof(TolvaneHostData, system_config_size) + sizeof(size_t))

/* ------------------------------------------------------------------------ */
/* The host's services                                                      */
/* ------------------------------------------------------------------------ */

/* A file stream opened by open_file; opaque to the module. */
typedef struct TolvaneFile TolvaneFile;

#define TOLVANE_SERVICES_V1 1u
#define TOLVANE_SERVICES_VERSION TOLVANE_SERVICES_V1

typedef struct TolvaneServices {
    uint32_t size;    /* the bytes of this table the host filled: sizeof(TolvaneServices) */
    uint32_t version; /* highest TOLVANE_SERVICES_Vn whose slots the table holds */
    void *context;    /* handed back as the first argument of every slot */

    /* --- Version 1: every slot required -------------------------------- */

    /* Caller's screen. Printed text is CP437; the control bytes 0x01-0x07
     * choose colours, 0x09 waits for Enter, 0x0A starts a line, 0x0C clears
     * the screen, 0x13 is a display code. The screen is 80 columns and wraps. */
    void (*print)(void *context, const char *pattern, va_list values); /* printf-style */
    void (*put_char)(void *context, char character);
    void (*set_color)(void *context, uint8_t attribute); /* PC text attribute */
    void (*prepare_screen)(void *context, int16_t first, int16_t second);

    /* Settings reader. Looks `key` up in the settings file at `path`. When
     * present, places the value text with its NUL within `capacity` bytes of
     * `buffer` and returns non-zero; otherwise returns 0 and leaves the buffer. */
    int (*read_setting)(void *context, const char *path, const char *key, char *buffer,
                        uint16_t capacity);

    /* One line in the host's log, printf-style. */
    void (*write_log)(void *context, int16_t level, const char *pattern, va_list values);

    /* Messages. post_message posts the body file MSGTMP in msg_tmp_dir
     * followed by every text appended since the last post. */
    void (*append_message_text)(void *context, const char *text);
    void (*post_message)(void *context, const char *sender, const char *recipient,
                         const char *subject, uint16_t area, uint8_t flags);

    void (*run_host_action)(void *context, int16_t action, const char *name);

    /* The caller's remaining minutes, and a change of them by `minutes`. */
    int16_t (*minutes_left)(void *context);
    void (*adjust_minutes)(void *context, int16_t minutes);

    /* The caller's record was changed: the host takes it up again. */
    void (*refresh_user)(void *context);

    /* The run ends early. The slot returns; the module then returns at once
     * and calls no further service in that run. */
    void (*exit_module)(void *context);

    /* Plain file services. open_file takes the modes "rb" and "wb" and gives
     * NULL on failure; read_file and write_file move `count` elements of
     * `element_size` bytes and give the number of elements moved. */
    TolvaneFile *(*open_file)(void *context, const char *path, const char *mode);
    size_t (*read_file)(void *context, void *buffer, size_t element_size, size_t count,
                        TolvaneFile *file);
    size_t (*write_file)(void *context, const void *buffer, size_t element_size, size_t count,
                         TolvaneFile *file);
    int (*close_file)(void *context, TolvaneFile *file);

    /* Handle-based files: create_file creates or empties `path` for writing
     * (permission 0x80: writable) and gives a handle, or -1 on failure. */
    int (*create_file)(void *context, const char *path, int permission);
    int (*write_handle)(void *context, int handle, const void *buffer, unsigned count);
    int (*close_handle)(void *context, int handle);

    int (*delete_file)(void *context, const char *path);
    int (*file_exists)(void *context, const char *path); /* 0 present, -1 missing */

    /* Decimal text to a number: the low 16 bits of the value. */
    int16_t (*decimal_to_number)(void *context, const char *text);

    /* Memory: `count` elements of `element_size` bytes, NULL when none. */
    void *(*allocate)(void *context, size_t count, size_t element_size);
    void (*release)(void *context, void *block);

    /* --- Later versions append their optional slots here --------------- */
} TolvaneServices;

/* The size of version 1's table: up to the end of its last slot, release. */
#define TOLVANE_SERVICES_V1_SIZE \
    (offsetof(TolvaneServices, release) + sizeof(((TolvaneServices *)0)->release))

/* ------------------------------------------------------------------------ */
/* The module's entry points                                                */
/* ------------------------------------------------------------------------ */

/* Results of the entry points; tolvane_result_text gives each in words. */
typedef enum TolvaneResult {
    TOLVANE_OK = 0,
    TOLVANE_ERROR_NO_TABLE = -1,        /* services or host data is NULL */
    TOLVANE_ERROR_TABLE_TOO_OLD = -2,   /* version below the one the module needs */
    TOLVANE_ERROR_TABLE_TOO_SMALL = -3, /* size below that version's table */
    TOLVANE_ERROR_MISSING_SERVICE = -4, /* a required slot is NULL */
    TOLVANE_ERROR_BAD_HOST_DATA = -5,   /* a record block is missing or too small */
    TOLVANE_ERROR_NOT_INITIALISED = -6, /* tolvane_main before a successful init */
    TOLVANE_ERROR_INTERNAL = -7         /* the run failed inside the module */
} TolvaneResult;

typedef struct TolvaneModuleInfo {
    uint32_t size;              /* sizeof(TolvaneModuleInfo) */
    const char *name;           /* "TOLVANE" */
    const char *version;        /* "V3.00" */
    uint32_t services_version;  /* TOLVANE_SERVICES_Vn the module needs */
    size_t services_size;       /* the table size of that version */
    size_t host_data_size;      /* the host data size the module needs */
} TolvaneModuleInfo;

/* Names and version of the module; callable at any time. */
TOLVANE_EXPORT const TolvaneModuleInfo *tolvane_module_info(void);

/* One run for the caller the host data describes: the reentrant entry.
 * The module checks the table and the block, reads them during the run and
 * keeps nothing of them, nor anything else, once it returns. word_count
 * counts the command-line words, word 0 being the module's own name.
 * Gives TOLVANE_OK for every run that went its way, also one ended early
 * through exit_module; TOLVANE_ERROR_INTERNAL for a run that failed inside
 * the module (out of memory, say), after which the host should save nothing
 * of it, the caller's record included; or another negative TolvaneResult
 * when the table or the block is refused and no run started: then no slot
 * was called and no byte of the records changed. */
TOLVANE_EXPORT int tolvane_run(const TolvaneServices *services, TolvaneHostData *host_data,
                               int16_t word_count, char **words);

/* The older form, for one caller at a time in the whole process. */

/* Checks the host's table and block and keeps them for the runs of
 * tolvane_main. The table is copied, so the host may let it go after the
 * call; the block is kept by its address and read afresh at every run, so
 * the host may refill it between runs and must keep it valid until
 * tolvane_exit. Gives TOLVANE_OK, or a negative TolvaneResult and keeps
 * nothing, not even what an earlier successful call gave. */
TOLVANE_EXPORT int tolvane_init(const TolvaneServices *services, TolvaneHostData *host_data);

/* One run with what tolvane_init kept. Gives 0 for every run, an early end
 * and a failure inside the module included; a negative TolvaneResult only
 * when no run could start (not initialised, or the block is refused). */
TOLVANE_EXPORT int tolvane_main(int16_t word_count, char **words);

/* Forgets the table and the block. */
TOLVANE_EXPORT void tolvane_exit(void);

/* A short English text for a TolvaneResult, for the host's error line. */
TOLVANE_EXPORT const char *tolvane_result_text(int result);

/* Entry point types, for hosts that look the names up with dlsym. */
typedef const TolvaneModuleInfo *(*TolvaneModuleInfoFn)(void);
typedef int (*TolvaneRunFn)(const TolvaneServices *, TolvaneHostData *, int16_t, char **);
typedef int (*TolvaneInitFn)(const TolvaneServices *, TolvaneHostData *);
typedef int (*TolvaneMainFn)(int16_t, char **);
typedef void (*TolvaneExitFn)(void);
typedef const char *(*TolvaneResultTextFn)(int);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOLVANE_TOLVANE_H */
