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
 * in "/": the module appends file names directly.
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

/* The host's system configuration. The PEX directory text, which holds
 * TOLVANE.INI, is its last field: it runs from its offset to the end of the
 * block, so its size is system_config_size - TOLVANE_CONFIG_PEX_DIR_OFFSET,
 * and the text and its NUL must lie within the block (tolvane_config_size_for
 * of <tolvane/tolvane_records.h> gives the size that holds a text). The
 * smallest block, TOLVANE_CONFIG_MIN_SIZE, holds only the NUL of an empty
 * text, which the module refuses.
 * The module reads no other byte of the block: the TOLVANE_CONFIG_PEX_DIR_OFFSET
 * bytes before the text are the host's own configuration, and a host with no
 * use for them fills them with zeros. Bytes after the text's NUL are not read
 * either. */
#define TOLVANE_CONFIG_PEX_DIR_OFFSET 0x507u
#define TOLVANE_CONFIG_MIN_SIZE 0x508u

/*
 * The block of values the host fills before a run. The host owns the block
 * and everything it points to; the module never frees or resizes any of it.
 * With tolvane_run the block, its records and its texts must stay valid
 * until tolvane_run returns; with tolvane_init they must stay valid until
 * tolvane_exit, as the module keeps the block's address and reads the block
 * afresh at every tolvane_main (the host may refill it between runs).
 *
 * The module checks the block before any run and refuses it, with a result
 * of its own for each mistake (see TolvaneResult), unless:
 *   - current_user is not NULL and current_user_size >= TOLVANE_USER_RECORD_MIN_SIZE;
 *   - limit_count >= 0, and limit_table holds limit_count rows
 *     (limit_table_size >= limit_count * TOLVANE_LIMIT_RECORD_SIZE; limit_table
 *     may be NULL only when limit_count is 0). A limit_count of 0 is a valid
 *     table: the caller's level then has no row, and the run ends early;
 *   - system_config is not NULL and holds the PEX directory text with its NUL;
 *   - msg_tmp_dir, system_dir and the PEX directory text are not NULL, not
 *     empty, and end in "/".
 */
typedef struct TolvaneHostData {
    uint32_t size; /* the bytes of this block the host filled: sizeof(TolvaneHostData) */

    /* --- Version 1 ------------------------------------------------------ */

    /* The caller now online; the security level is written here, the one
     * byte pair of the host's records the module changes. */
    uint8_t *current_user;
    size_t current_user_size; /* at least TOLVANE_USER_RECORD_MIN_SIZE */

    const uint8_t *limit_table; /* limit_count rows of TOLVANE_LIMIT_RECORD_SIZE */
    size_t limit_table_size;
    int16_t limit_count; /* 0 or more */

    uint16_t node_number; /* names the activity note USERDOES.<node> */

    /* Where the module writes the message body file MSGTMP before each post.
     * The host creates the directory; the host removes MSGTMP once posted. */
    const char *msg_tmp_dir;
    /* Holds the activity notes USERDOES.<node>, which the module writes, and
     * the message templates ratio.up and ratio.dwn, which it reads. */
    const char *system_dir;

    const uint8_t *system_config; /* holds the PEX directory text (above) */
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

    /* --- Version 1: every slot required ---------------------------------
     *
     * Every slot is called on the thread that started the run and returns
     * before the module goes on. No slot may throw or unwind (longjmp) into
     * the module. Texts the module passes are its own and live only until
     * the slot returns: copy what must be kept. Paths are a directory text
     * of the host data followed directly by a file name. */

    /* Shows printf-style text on the caller's screen. Printed text is CP437:
     * the control bytes 0x01-0x07 choose colours and take no column, 0x09
     * waits for Enter, 0x0A starts a line, 0x0C clears the screen, 0x13 is a
     * display code that takes no column. The screen is 80 columns and wraps.
     * `values` may be read once only: a host that formats the text twice
     * (for the screen and for a trace, say) must va_copy it first. */
    void (*print)(void *context, const char *pattern, va_list values);

    /* Shows one byte. `character` is a CP437 byte in a plain char, which is
     * signed on most platforms: read it as (unsigned char)character, so
     * that the box bytes from 0x80 are not negative. */
    void (*put_char)(void *context, char character);

    /* Later text is shown in this PC text attribute (bits 0-3 foreground,
     * 4-6 background, 7 blink) until the next change. */
    void (*set_color)(void *context, uint8_t attribute);

    /* Called with 1, 1 before the title box; the host may reset its screen
     * state. Nothing is expected of it. */
    void (*prepare_screen)(void *context, int16_t first, int16_t second);

    /* Looks `key` (compared as the host's settings syntax says) up in the
     * settings file at `path`, the PEX directory followed by TOLVANE.INI.
     * Found: places the value text with its NUL within `capacity` bytes of
     * `buffer` (cutting the value short if need be) and returns NON-ZERO.
     * Not found, or the file cannot be read: returns 0 and leaves `buffer`.
     * REQUIRES: buffer holds capacity bytes; capacity >= 1.
     *
     * The syntax of TOLVANE.INI is the HOST's: the module never opens the
     * file, it only asks this slot for one key after another (SECURITY1 to
     * SECURITY4, FILERATIO1 to FILERATIO4, MSGAREA, TEARLINE) and converts
     * the numbers with decimal_to_number. So the host decides what a comment
     * is, whether a UTF-8 byte-order mark or CR LF line ends are skipped,
     * whether keys compare without case and which of two lines of one key
     * wins. The bundled host reads one KEY=VALUE a line, blanks around key
     * and value dropped, keys compared without case, the FIRST line of a key
     * winning; a line starting with ';' or '#' is a comment, one starting
     * with '[' a section line, and a leading byte-order mark is skipped. A
     * host that wants files written for the bundled one read alike follows
     * the same rules. */
    int (*read_setting)(void *context, const char *path, const char *key, char *buffer,
                        uint16_t capacity);

    /* Appends one printf-style line (no line end in the text) to the host's
     * log. `level` is 0. `values` may be read once only: va_copy it to
     * format twice. */
    void (*write_log)(void *context, int16_t level, const char *pattern, va_list values);

    /* Adds `text` to the end of the body of the next posted message. */
    void (*append_message_text)(void *context, const char *text);

    /* Posts a message from `sender` to `recipient` in message area `area`
     * (flags is 1). Its body is the file MSGTMP in msg_tmp_dir, as it stands
     * at this call (the module wrote it; it may be missing), followed by
     * every text appended since the last post. The HOST creates msg_tmp_dir
     * before the run and removes MSGTMP once it has taken the body: the
     * module never removes it after a post. */
    void (*post_message)(void *context, const char *sender, const char *recipient,
                         const char *subject, uint16_t area, uint8_t flags);

    /* Asks the host to run its action `action` (5) named `name` ("RATIO_UP"
     * after a raise, "RATIO_DW" after a lowering). Nothing is expected. */
    void (*run_host_action)(void *context, int16_t action, const char *name);

    /* The caller's remaining minutes, signed. */
    int16_t (*minutes_left)(void *context);

    /* Changes the caller's remaining minutes by `minutes` (may be negative). */
    void (*adjust_minutes)(void *context, int16_t minutes);

    /* The module changed the user record (its security level): the host
     * takes it up again. Called after each pass over the tiers, changed or
     * not. */
    void (*refresh_user)(void *context);

    /* The run ends early. The slot returns; the module then returns from
     * the entry at once (TOLVANE_OK) and calls no further slot in that run. */
    void (*exit_module)(void *context);

    /* Opens a stream on `path` in `mode` "rb" (read; the file must exist) or
     * "wb" (write; creates or empties the file). Returns the host's own
     * stream, or NULL on failure. The module closes every stream it opened
     * with close_file before the run ends. */
    TolvaneFile *(*open_file)(void *context, const char *path, const char *mode);

    /* Moves up to `count` elements of `element_size` bytes (the module
     * passes 1) between `buffer` and `file`. Note the order: the element's
     * size comes BEFORE the count here, as in fread and fwrite, but AFTER
     * it in allocate. Returns the number of whole elements moved: fewer than
     * `count` at the end of the file or on failure, 0 when none. */
    size_t (*read_file)(void *context, void *buffer, size_t element_size, size_t count,
                        TolvaneFile *file);
    size_t (*write_file)(void *context, const void *buffer, size_t element_size, size_t count,
                         TolvaneFile *file);

    /* Closes a stream of open_file. Returns 0, or -1 on failure. */
    int (*close_file)(void *context, TolvaneFile *file);

    /* Creates or empties the file at `path` for writing and returns a handle
     * (>= 0), or -1 on failure. `permission` is 0x80, meaning "the file may
     * be written": it is NOT a POSIX mode (0x80 there is S_IWUSR alone, an
     * owner write-only file). Create the file with the host's usual mode,
     * 0644 say. */
    int (*create_file)(void *context, const char *path, int permission);

    /* Writes `count` bytes of `buffer` to a handle of create_file. Returns
     * the number of bytes written, or -1. */
    int (*write_handle)(void *context, int handle, const void *buffer, unsigned count);

    /* Closes a handle of create_file. Returns 0, or -1. */
    int (*close_handle)(void *context, int handle);

    /* Removes the file at `path`. Returns 0 when removed, -1 otherwise. */
    int (*delete_file)(void *context, const char *path);

    /* Tells whether a file exists at `path`. Returns 0 when the file is
     * present and **-1 WHEN IT IS MISSING**. The module takes EVERY answer
     * but -1 for "present", so a host that returns 1 for "present" does no
     * harm; the trap is the usual C habit of 0 for "no": a host that
     * returns 0 for "missing" makes the module take a missing TOLVANE.INI
     * for present. The run then reads every key as not found, shows the
     * statistics box with no tiers configured and changes nobody, without
     * the error screen, the early end or a word to anyone. */
    int (*file_exists)(void *context, const char *path);

    /* Converts decimal text (optional blanks, an optional sign, digits up to
     * the first other character; no digits gives 0) to a number, and
     * returns the low 16 bits of its value. */
    int16_t (*decimal_to_number)(void *context, const char *text);

    /* Returns a block of `count` elements of `element_size` bytes (count
     * FIRST, as in calloc: the module asks for 4096 elements of 1 byte), or
     * NULL when there is no memory. The module gives each block back with
     * release before the run ends. */
    void *(*allocate)(void *context, size_t count, size_t element_size);
    void (*release)(void *context, void *block);

    /* --- Later versions append their optional slots here --------------- */
} TolvaneServices;

/* The size of version 1's table: up to the end of its last slot, release. */
#define TOLVANE_SERVICES_V1_SIZE \
    (offsetof(TolvaneServices, release) + sizeof(((TolvaneServices *)0)->release))

/* The host action the module asks run_host_action for after a change of
 * level, and its name after a raise and after a lowering. */
#define TOLVANE_RATIO_ACTION 5
#define TOLVANE_RAISE_ACTION_NAME "RATIO_UP"
#define TOLVANE_LOWER_ACTION_NAME "RATIO_DW"

/* The message the module posts after a raise and after a lowering: the
 * template of system_dir that begins its body, and its subject. */
#define TOLVANE_RAISE_TEMPLATE "ratio.up"
#define TOLVANE_LOWER_TEMPLATE "ratio.dwn"
#define TOLVANE_RAISE_SUBJECT "You restored your Ratio"
#define TOLVANE_LOWER_SUBJECT "You exceeded your Ratio"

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
    TOLVANE_ERROR_BAD_HOST_DATA = -5,   /* host data smaller than TOLVANE_HOST_DATA_V1_SIZE */
    TOLVANE_ERROR_NOT_INITIALISED = -6, /* tolvane_main before a successful init */
    TOLVANE_ERROR_INTERNAL = -7,        /* the run failed inside the module */

    /* The host data's mistakes, each found before any run. */
    TOLVANE_ERROR_NO_USER_RECORD = -8,         /* current_user is NULL */
    TOLVANE_ERROR_USER_RECORD_TOO_SMALL = -9,  /* below TOLVANE_USER_RECORD_MIN_SIZE */
    TOLVANE_ERROR_LIMIT_COUNT_NEGATIVE = -10,  /* limit_count below 0 */
    TOLVANE_ERROR_LIMIT_TABLE_TOO_SMALL = -11, /* fewer rows than limit_count, or NULL */
    TOLVANE_ERROR_NO_SYSTEM_CONFIG = -12,      /* system_config is NULL */
    TOLVANE_ERROR_CONFIG_TOO_SMALL = -13,      /* no NUL of the PEX directory in the block */
    TOLVANE_ERROR_BAD_PEX_DIR = -14,           /* PEX directory empty or without a last "/" */
    TOLVANE_ERROR_NO_MSG_TMP_DIR = -15,        /* msg_tmp_dir is NULL */
    TOLVANE_ERROR_BAD_MSG_TMP_DIR = -16,       /* msg_tmp_dir empty or without a last "/" */
    TOLVANE_ERROR_NO_SYSTEM_DIR = -17,         /* system_dir is NULL */
    TOLVANE_ERROR_BAD_SYSTEM_DIR = -18,        /* system_dir empty or without a last "/" */

    /* tolvane_preview: the preview's `size` below TOLVANE_PREVIEW_V1_SIZE. */
    TOLVANE_ERROR_PREVIEW_TOO_SMALL = -19,

    /* tolvane_run_and_report: the report's `size` below TOLVANE_RUN_REPORT_V1_SIZE. */
    TOLVANE_ERROR_REPORT_TOO_SMALL = -20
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
 * The module checks the table and the block (their sizes, every slot of
 * version 1 and each rule of TolvaneHostData), reads them during the run and
 * keeps nothing of them, nor anything else, once it returns. word_count
 * counts the command-line words, word 0 being the module's own name; the
 * words themselves are not read, so `words` may be NULL and needs no NULL
 * at its end (a host that passes its argv passes one anyway). Extra words
 * are not used for anything: with a word_count above 1 the run begins by
 * clearing the screen and showing the notice "COMMANDLINE PARAMETERS NOT
 * LONGER USED, CONFIGURE BY INIFILE !!", waits for Enter (0x09), and then
 * runs as it would with one word; its settings come from TOLVANE.INI alone.
 * Gives TOLVANE_OK for every run that went its way, also one ended early
 * through exit_module; TOLVANE_ERROR_INTERNAL for a run that failed inside
 * the module (out of memory, say), after which the host should save nothing
 * of it, the caller's record included; or another negative TolvaneResult
 * when the table or the block is refused and no run started: then no slot
 * was called and no byte of the records changed.
 * REQUIRES: the table, the block and all they point to stay valid, and are
 * not changed by another thread, until tolvane_run returns. */
TOLVANE_EXPORT int tolvane_run(const TolvaneServices *services, TolvaneHostData *host_data,
                               int16_t word_count, char **words);

/* The older form, for one caller at a time in the whole process. */

/* Checks the host's table and block as tolvane_run does, and keeps them
 * for the runs of tolvane_main. The table is copied, so the host may let it go after the
 * call; the block is kept by its address and read afresh at every run, so
 * the host may refill it between runs and must keep it valid until
 * tolvane_exit. Gives TOLVANE_OK, or a negative TolvaneResult and keeps
 * nothing, not even what an earlier successful call gave. */
TOLVANE_EXPORT int tolvane_init(const TolvaneServices *services, TolvaneHostData *host_data);

/* One run with what tolvane_init kept; the block is checked again as it
 * stands now. Gives 0 for every run, an early end and a failure inside the
 * module included; a negative TolvaneResult only when no run could start
 * (not initialised, or the block is refused). */
TOLVANE_EXPORT int tolvane_main(int16_t word_count, char **words);

/* Forgets the table and the block. */
TOLVANE_EXPORT void tolvane_exit(void);

/* A short English text for a TolvaneResult, for the host's error line; a
 * static text the host must not free. */
TOLVANE_EXPORT const char *tolvane_result_text(int result);

/* Entry point types, for hosts that look the names up with dlsym. */
typedef const TolvaneModuleInfo *(*TolvaneModuleInfoFn)(void);
typedef int (*TolvaneRunFn)(const TolvaneServices *, TolvaneHostData *, int16_t, char **);
typedef int (*TolvaneInitFn)(const TolvaneServices *, TolvaneHostData *);
typedef int (*TolvaneMainFn)(int16_t, char **);
typedef void (*TolvaneExitFn)(void);
typedef const char *(*TolvaneResultTextFn)(int);

/* ------------------------------------------------------------------------ */
/* Previewing a run                                                         */
/* ------------------------------------------------------------------------ */

/*
 * tolvane_preview tells a host, before anyone calls, where a caller stands
 * and what the next run would do to the caller's level and minutes: the same
 * figures and the same decision a run makes, with no side effect. It calls
 * no service and keeps nothing, so a host may preview any number of callers
 * at once, on any threads. A module older than this entry does not export
 * it; a host that needs it looks the name up and reports its absence.
 *
 * The settings are read through `setting_lookup` with the module's own rules
 * for TOLVANE.INI: the same keys in the same order, each value within the
 * size a run gives the host's settings reader, and the module's own decimal
 * conversion (optional blanks, an optional sign, digits up to the first other
 * character, the low 16 bits kept). A NULL `setting_lookup` stands for a
 * missing TOLVANE.INI.
 */

/* As read_setting, for the one settings file being previewed: when `key` is
 * present, places its value text with its NUL within `capacity` bytes of
 * `buffer` and returns non-zero; otherwise returns 0. */
typedef int (*TolvaneSettingLookup)(void *context, const char *key, char *buffer,
                                    uint16_t capacity);

/* What the next run does to the caller. */
typedef enum TolvaneOutcome {
    TOLVANE_OUTCOME_RAISE = 1,      /* raised to new_level */
    TOLVANE_OUTCOME_LOWER = 2,      /* lowered to new_level; minutes_change when adjusts_minutes */
    TOLVANE_OUTCOME_KEEP = 3,       /* no tier rule applies: the level stays */
    TOLVANE_OUTCOME_NO_RATIO = 4,   /* the run ends before its box: see no_ratio */
    TOLVANE_OUTCOME_NO_SETTINGS = 5 /* no TOLVANE.INI: the run shows its error screen and ends */
} TolvaneOutcome;

/* Why a caller keeps no ratio. */
typedef enum TolvaneNoRatio {
    TOLVANE_NO_RATIO_NONE = 0,
    TOLVANE_NO_RATIO_NO_LIMIT_ROW = 1,   /* no limits row for the caller's level */
    TOLVANE_NO_RATIO_ZERO_PERCENT = 2    /* the level's row has ratio percent 0 */
} TolvaneNoRatio;

#define TOLVANE_PREVIEW_V1 1u
#define TOLVANE_PREVIEW_VERSION TOLVANE_PREVIEW_V1

/*
 * The preview of one caller. The host sets `size` to the size it was
 * compiled with; the module fills the fields that fit within it and sets
 * `version` to the TOLVANE_PREVIEW_Vn whose fields are all filled. The
 * figures are those of a run: 32-bit unsigned, upload-side figures (and
 * kb_left, kb_over, kb_to_upload) in tens of Kbytes when tens_mode is set.
 * They are filled for the outcomes RAISE, LOWER and KEEP, and 0 otherwise;
 * each *_left figure is meaningful while its within_* flag holds, and each
 * *_over and *_to_upload figure while it fails.
 */
typedef struct TolvanePreview {
    uint32_t size;    /* set by the host */
    uint32_t version; /* set by the module */

    /* --- Version 1 ------------------------------------------------------ */
    int32_t outcome;       /* TolvaneOutcome */
    int32_t no_ratio;      /* TolvaneNoRatio, for TOLVANE_OUTCOME_NO_RATIO */
    uint32_t caller_limit; /* position of the caller's limits row */

    uint32_t file_ratio; /* FILERATIOn of the caller's tier */
    uint32_t upload_units;
    uint32_t ratio_factor;
    uint32_t relative_download;
    uint32_t relative_upload;
    uint32_t charged_download;
    uint32_t download_allowance;
    uint32_t kb_left;
    uint32_t kb_over;
    uint32_t kb_to_upload;
    uint32_t files_allowed;
    uint32_t files_left;
    uint32_t files_over;
    uint32_t files_to_upload;
    uint32_t file_ratio_percent;

    uint16_t security_level; /* the caller's level now */
    uint16_t new_level;      /* RAISE and LOWER: the level the run sets */
    int16_t change_tier;     /* RAISE and LOWER: the tier n whose rule applies */
    int16_t minutes_change;  /* LOWER with adjusts_minutes: what the run adds */
    int16_t caller_tier;     /* the tier n whose FILERATIOn applies */
    uint16_t free_download_kb;
    uint8_t ratio_percent;
    uint8_t adjusts_minutes; /* LOWER: non-zero when the run changes the minutes */
    uint8_t tens_mode;
    uint8_t within_kb_ratio;
    uint8_t within_file_ratio;
    uint8_t reserved[3]; /* 0 */

    /* --- Later versions append their fields here ------------------------ */
} TolvanePreview;

/* The size of version 1's preview: up to the end of reserved. */
#define TOLVANE_PREVIEW_V1_SIZE \
    (offsetof(TolvanePreview, reserved) + sizeof(((TolvanePreview *)0)->reserved))

/* Previews the next run of the caller in `host_data`, as that caller would
 * be run with `minutes_left` minutes left and the settings of
 * `setting_lookup` (called with `lookup_context`). The block is checked as
 * tolvane_run checks it and only read; `out`'s size is checked before
 * anything else is read from or written to it. Gives TOLVANE_OK with `out`
 * filled; TOLVANE_ERROR_NO_TABLE when host_data or out is NULL,
 * TOLVANE_ERROR_PREVIEW_TOO_SMALL, the result tolvane_run gives for a block
 * it refuses, or TOLVANE_ERROR_INTERNAL when the preview failed inside the
 * module (out of memory); `out` is untouched then. */
TOLVANE_EXPORT int tolvane_preview(const TolvaneHostData *host_data, int16_t minutes_left,
                                   TolvaneSettingLookup setting_lookup, void *lookup_context,
                                   TolvanePreview *out);

typedef int (*TolvanePreviewFn)(const TolvaneHostData *, int16_t, TolvaneSettingLookup, void *,
                                TolvanePreview *);

/*
 * Previews of many callers under one TOLVANE.INI. Every caller of one
 * settings file gets the same settings, so a host that previews many reads
 * them once with tolvane_read_preview_settings and previews each caller with
 * tolvane_preview_with_settings: the preview tolvane_preview gives with the
 * same lookup, without its lookups and conversions for every caller. Added
 * after tolvane_preview: a module without these three entries does not
 * export their names, and a host then previews through tolvane_preview.
 */

/* Settings read once; the module's own, opaque to the host. */
typedef struct TolvanePreviewSettings TolvanePreviewSettings;

/* Reads the settings through `setting_lookup` (called with `lookup_context`)
 * as tolvane_preview reads them; a NULL `setting_lookup` stands for a
 * missing TOLVANE.INI. The lookup is not called after the entry returns.
 * Gives TOLVANE_OK with `*out` set to settings the host gives back with
 * tolvane_free_preview_settings; TOLVANE_ERROR_NO_TABLE when out is NULL;
 * TOLVANE_ERROR_INTERNAL when out of memory. `*out` is untouched on failure. */
TOLVANE_EXPORT int tolvane_read_preview_settings(TolvaneSettingLookup setting_lookup, void *lookup_context,
                                                 TolvanePreviewSettings **out);

/* Gives back what tolvane_read_preview_settings gave; NULL is ignored. */
TOLVANE_EXPORT void tolvane_free_preview_settings(TolvanePreviewSettings *settings);

/* tolvane_preview with settings already read: the same checks, results and
 * filling of `out`, and TOLVANE_ERROR_NO_TABLE also when settings is NULL.
 * The settings are only read, so any number of previews on any threads may
 * share them. */
TOLVANE_EXPORT int tolvane_preview_with_settings(const TolvaneHostData *host_data, int16_t minutes_left,
                                                 const TolvanePreviewSettings *settings, TolvanePreview *out);

typedef int (*TolvaneReadPreviewSettingsFn)(TolvaneSettingLookup, void *, TolvanePreviewSettings **);
typedef void (*TolvaneFreePreviewSettingsFn)(TolvanePreviewSettings *);
typedef int (*TolvanePreviewWithSettingsFn)(const TolvaneHostData *, int16_t, const TolvanePreviewSettings *,
                                            TolvanePreview *);

/* ------------------------------------------------------------------------ */
/* Running with a report                                                    */
/* ------------------------------------------------------------------------ */

/*
 * tolvane_run_and_report is tolvane_run that also tells the host what the run
 * decided and did, in the terms of a preview: the outcome it applied, why it
 * ended early, the level it set and the minutes it added, and which ratios
 * the caller kept. A host that keeps a record of the run (why it ended early,
 * which ratio a lowering answered) reads it here instead of judging the run
 * again, so the record is always that of the build that ran. Added after the
 * previews: a module without it does not export the name, and a host then
 * runs through tolvane_run (and may ask tolvane_preview before the run).
 */

#define TOLVANE_RUN_REPORT_V1 1u
#define TOLVANE_RUN_REPORT_VERSION TOLVANE_RUN_REPORT_V1

/*
 * The report of one run. The host sets `size` to the size it was compiled
 * with; the module fills the fields that fit within it and sets `version` to
 * the TOLVANE_RUN_REPORT_Vn whose fields are all filled.
 */
typedef struct TolvaneRunReport {
    uint32_t size;    /* set by the host */
    uint32_t version; /* set by the module */

    /* --- Version 1 ------------------------------------------------------ */
    int32_t outcome;         /* TolvaneOutcome: what the run did */
    int32_t no_ratio;        /* TolvaneNoRatio, for TOLVANE_OUTCOME_NO_RATIO */
    uint16_t security_level; /* the caller's level when the run began */
    uint16_t new_level;      /* RAISE and LOWER: the level the run set */
    int16_t change_tier;     /* RAISE and LOWER: the tier n whose rule applied */
    int16_t minutes_change;  /* LOWER with adjusts_minutes: what the run added */
    uint8_t adjusts_minutes; /* LOWER: non-zero when the run changed the minutes */
    uint8_t within_kb_ratio; /* RAISE, LOWER and KEEP: the Kbyte ratio was kept */
    uint8_t within_file_ratio; /* RAISE, LOWER and KEEP: the file ratio was kept */
    uint8_t reserved[1];     /* 0 */

    /* --- Later versions append their fields here ------------------------ */
} TolvaneRunReport;

/* The size of version 1's report: up to the end of reserved. */
#define TOLVANE_RUN_REPORT_V1_SIZE \
    (offsetof(TolvaneRunReport, reserved) + sizeof(((TolvaneRunReport *)0)->reserved))

/* tolvane_run, and with TOLVANE_OK also `report` filled, for a run that went
 * its way or ended early. `report`'s size is checked with the table and the
 * block, before any run starts. Gives what tolvane_run gives, and also
 * TOLVANE_ERROR_NO_TABLE when report is NULL and
 * TOLVANE_ERROR_REPORT_TOO_SMALL; `report` is untouched unless TOLVANE_OK. */
TOLVANE_EXPORT int tolvane_run_and_report(const TolvaneServices *services, TolvaneHostData *host_data,
                                          int16_t word_count, char **words, TolvaneRunReport *report);

typedef int (*TolvaneRunAndReportFn)(const TolvaneServices *, TolvaneHostData *, int16_t, char **,
                                     TolvaneRunReport *);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOLVANE_TOLVANE_H */
