/*
 * minimal_host.c - the smallest complete host of the TOLVANE module, in C.
 *
 *     minimal_host MODULE DIR
 *
 * Loads the module MODULE (tolvane.so), lends it the records of one example
 * caller and runs it once. DIR serves as the PEX directory (it must hold
 * TOLVANE.INI), as the system directory (activity note USERDOES.1, templates
 * ratio.up and ratio.dwn) and as the directory of the message body MSGTMP.
 *
 * The caller's screen goes to standard output as the module's raw bytes,
 * exactly as printed (CP437 with its control bytes; colour changes are not
 * shown). Log lines, messages and host actions go to standard error.
 *
 * Everything here comes from <tolvane/tolvane.h> and the record helpers of
 * <tolvane/tolvane_records.h>: those headers are all a host needs. Build it,
 * for instance, with
 *
 *     cc -std=c99 $(pkg-config --cflags tolvane) minimal_host.c -ldl
 */
#define _POSIX_C_SOURCE 200809L

#include <ctype.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tolvane/tolvane.h>
#include <tolvane/tolvane_records.h>

/* ---- The example caller --------------------------------------------------
 * Downloaded 1500 Kbytes in 30 files and uploaded 200 Kbytes in 4 files, at
 * level 20, whose limits row allows 100 free Kbytes at a ratio of 20 percent.
 * With SECURITY1=20 and FILERATIO1=5 in TOLVANE.INI (as `tolvane init`
 * writes it) the caller has exceeded both ratios and is lowered to level 19;
 * the next limits row allows 60 minutes, so the 45 left grow by 17. */
#define CALLER_NAME "Sam Sample"
#define CALLER_LEVEL 20
#define CALLER_MINUTES_LEFT 45

/* The state of one session, handed to every slot as its context. */
typedef struct Session {
    char dir[512]; /* DIR with a trailing '/' */
    int16_t minutes_left;
    char appended[256]; /* text appended to the next message */
    const uint8_t *user;
} Session;

static Session *session_of(void *context) { return (Session *)context; }

/* ---- Screen --------------------------------------------------------------- */

static void print_slot(void *context, const char *pattern, va_list values) {
    (void)context;
    vfprintf(stdout, pattern, values);
}

static void put_char_slot(void *context, char character) {
    (void)context;
    putchar((unsigned char)character);
}

/* A raw screen shows bytes only; a terminal host would switch colours here. */
static void set_color_slot(void *context, uint8_t attribute) {
    (void)context;
    (void)attribute;
}

static void prepare_screen_slot(void *context, int16_t first, int16_t second) {
    (void)context;
    (void)first;
    (void)second;
}

/* ---- Settings: one KEY=VALUE a line, keys without case ------------------- */

static char *trim(char *text) {
    char *end;
    while (*text == ' ' || *text == '\t') ++text;
    end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1])) --end;
    *end = '\0';
    return text;
}

static int same_key(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b)) return 0;
    return *a == *b;
}

static int read_setting_slot(void *context, const char *path, const char *key, char *buffer,
                             uint16_t capacity) {
    char line[512];
    int found = 0;
    FILE *file = fopen(path, "r");
    (void)context;
    if (file == NULL || capacity == 0) {
        if (file) fclose(file);
        return 0;
    }
    while (!found && fgets(line, sizeof line, file)) {
        char *equals = strchr(line, '=');
        if (line[0] == ';' || line[0] == '#' || equals == NULL) continue;
        *equals = '\0';
        if (!same_key(trim(line), key)) continue;
        strncpy(buffer, trim(equals + 1), capacity - 1u);
        buffer[capacity - 1u] = '\0';
        found = 1;
    }
    fclose(file);
    return found;
}

/* ---- Log, messages, host actions ------------------------------------------ */

static void write_log_slot(void *context, int16_t level, const char *pattern, va_list values) {
    (void)context;
    fprintf(stderr, "log %d: ", level);
    vfprintf(stderr, pattern, values);
    fputc('\n', stderr);
}

static void append_message_text_slot(void *context, const char *text) {
    Session *session = session_of(context);
    size_t used = strlen(session->appended);
    strncat(session->appended, text, sizeof session->appended - used - 1u);
}

/* The body is the file MSGTMP in the message directory plus the appended text. */
static void post_message_slot(void *context, const char *sender, const char *recipient,
                              const char *subject, uint16_t area, uint8_t flags) {
    Session *session = session_of(context);
    char path[600];
    int byte;
    FILE *body;
    fprintf(stderr, "message in area %u (flags %u) from %s to %s: %s\n", area, flags, sender,
            recipient, subject);
    snprintf(path, sizeof path, "%sMSGTMP", session->dir);
    body = fopen(path, "rb");
    if (body) {
        while ((byte = fgetc(body)) != EOF) fputc(byte, stderr);
        fclose(body);
    }
    fprintf(stderr, "%s\n", session->appended);
    session->appended[0] = '\0';
}

static void run_host_action_slot(void *context, int16_t action, const char *name) {
    (void)context;
    fprintf(stderr, "host action %d %s\n", action, name);
}

/* ---- The caller's time and record ----------------------------------------- */

static int16_t minutes_left_slot(void *context) { return session_of(context)->minutes_left; }

static void adjust_minutes_slot(void *context, int16_t minutes) {
    Session *session = session_of(context);
    session->minutes_left = (int16_t)(session->minutes_left + minutes);
    fprintf(stderr, "minutes left now %d\n", session->minutes_left);
}

static void refresh_user_slot(void *context) {
    fprintf(stderr, "security level now %u\n",
            (unsigned)tolvane_user_security_level(session_of(context)->user));
}

/* The module returns from tolvane_run right after this slot. */
static void exit_module_slot(void *context) {
    (void)context;
    fprintf(stderr, "the module ended the run early\n");
}

/* ---- Files ---------------------------------------------------------------- */

/* A TolvaneFile is the host's own stream type; here a stdio FILE. */
static TolvaneFile *open_file_slot(void *context, const char *path, const char *mode) {
    (void)context;
    return (TolvaneFile *)fopen(path, mode);
}

static size_t read_file_slot(void *context, void *buffer, size_t element_size, size_t count,
                             TolvaneFile *file) {
    (void)context;
    return fread(buffer, element_size, count, (FILE *)file);
}

static size_t write_file_slot(void *context, const void *buffer, size_t element_size,
                              size_t count, TolvaneFile *file) {
    (void)context;
    return fwrite(buffer, element_size, count, (FILE *)file);
}

static int close_file_slot(void *context, TolvaneFile *file) {
    (void)context;
    return fclose((FILE *)file);
}

/* Permission 0x80 means "writable" to the module; any writable mode will do. */
static int create_file_slot(void *context, const char *path, int permission) {
    (void)context;
    (void)permission;
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

static int write_handle_slot(void *context, int handle, const void *buffer, unsigned count) {
    (void)context;
    return (int)write(handle, buffer, count);
}

static int close_handle_slot(void *context, int handle) {
    (void)context;
    return close(handle);
}

static int delete_file_slot(void *context, const char *path) {
    (void)context;
    return remove(path) == 0 ? 0 : -1;
}

static int file_exists_slot(void *context, const char *path) {
    (void)context;
    return access(path, F_OK) == 0 ? 0 : -1;
}

/* ---- Numbers and memory ----------------------------------------------------- */

static int16_t decimal_to_number_slot(void *context, const char *text) {
    (void)context;
    return (int16_t)(uint16_t)strtol(text, NULL, 10);
}

static void *allocate_slot(void *context, size_t count, size_t element_size) {
    (void)context;
    return calloc(count, element_size);
}

static void release_slot(void *context, void *block) {
    (void)context;
    free(block);
}

/* ---- Loading and running the module ---------------------------------------- */

static TolvaneServices services_for(Session *session) {
    TolvaneServices table;
    memset(&table, 0, sizeof table);
    table.size = sizeof table;
    table.version = TOLVANE_SERVICES_VERSION;
    table.context = session;
    table.print = print_slot;
    table.put_char = put_char_slot;
    table.set_color = set_color_slot;
    table.prepare_screen = prepare_screen_slot;
    table.read_setting = read_setting_slot;
    table.write_log = write_log_slot;
    table.append_message_text = append_message_text_slot;
    table.post_message = post_message_slot;
    table.run_host_action = run_host_action_slot;
    table.minutes_left = minutes_left_slot;
    table.adjust_minutes = adjust_minutes_slot;
    table.refresh_user = refresh_user_slot;
    table.exit_module = exit_module_slot;
    table.open_file = open_file_slot;
    table.read_file = read_file_slot;
    table.write_file = write_file_slot;
    table.close_file = close_file_slot;
    table.create_file = create_file_slot;
    table.write_handle = write_handle_slot;
    table.close_handle = close_handle_slot;
    table.delete_file = delete_file_slot;
    table.file_exists = file_exists_slot;
    table.decimal_to_number = decimal_to_number_slot;
    table.allocate = allocate_slot;
    table.release = release_slot;
    return table;
}

/* dlsym gives an object pointer; POSIX lets it be read as a function pointer. */
static int find_entry(void *module, const char *name, void *entry, size_t entry_size) {
    void *symbol = dlsym(module, name);
    if (symbol == NULL) {
        fprintf(stderr, "minimal_host: no entry point %s in the module\n", name);
        return 0;
    }
    memcpy(entry, &symbol, entry_size);
    return 1;
}

int main(int argc, char **argv) {
    static uint8_t user[TOLVANE_USER_RECORD_MIN_SIZE];
    static uint8_t limits[2 * TOLVANE_LIMIT_RECORD_SIZE];
    static uint8_t config[TOLVANE_CONFIG_PEX_DIR_OFFSET + 512];
    static Session session;
    char module_word[] = "TOLVANE";
    char *words[] = {module_word, NULL};
    TolvaneModuleInfoFn module_info;
    TolvaneRunFn run;
    TolvaneResultTextFn result_text;
    const TolvaneModuleInfo *info;
    TolvaneServices services;
    TolvaneHostData host_data;
    void *module;
    int result;

    /* An empty DIR has no last character to test for its '/'. */
    if (argc != 3 || argv[2][0] == '\0' || strlen(argv[2]) + 2 > sizeof session.dir) {
        fprintf(stderr, "usage: minimal_host MODULE DIR\n");
        return 2;
    }
    snprintf(session.dir, sizeof session.dir, "%s%s", argv[2],
             argv[2][strlen(argv[2]) - 1] == '/' ? "" : "/");
    session.minutes_left = CALLER_MINUTES_LEFT;
    session.user = user;

    /* The records, in the module's little-endian layouts. */
    tolvane_user_set_name(user, CALLER_NAME);
    tolvane_user_set_security_level(user, CALLER_LEVEL);
    tolvane_user_set_transfers(user, 30, 1500, 4, 200);
    tolvane_limit_set_row(tolvane_limit_row(limits, 0), CALLER_LEVEL, 60, 100, 20);
    tolvane_limit_set_row(tolvane_limit_row(limits, 1), 29, 60, 200, 25);
    /* Fits: DIR is shorter than session.dir, which is shorter than the field. */
    tolvane_config_set_pex_dir(config, sizeof config, session.dir);

    memset(&host_data, 0, sizeof host_data);
    host_data.size = sizeof host_data;
    host_data.current_user = user;
    host_data.current_user_size = sizeof user;
    host_data.limit_table = limits;
    host_data.limit_table_size = sizeof limits;
    host_data.limit_count = 2;
    host_data.node_number = 1;
    host_data.msg_tmp_dir = session.dir;
    host_data.system_dir = session.dir;
    host_data.system_config = config;
    host_data.system_config_size = sizeof config;
    services = services_for(&session);

    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "minimal_host: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    if (!find_entry(module, "tolvane_module_info", &module_info, sizeof module_info) ||
        !find_entry(module, "tolvane_run", &run, sizeof run) ||
        !find_entry(module, "tolvane_result_text", &result_text, sizeof result_text)) {
        dlclose(module);
        return 1;
    }

    /* A module built against a newer header may need slots this host lacks. */
    info = module_info();
    if (info == NULL || info->size < sizeof *info) {
        fprintf(stderr, "minimal_host: %s gives no usable module information\n", argv[1]);
        dlclose(module);
        return 1;
    }
    if (info->services_version > TOLVANE_SERVICES_VERSION || info->services_size > sizeof services ||
        info->host_data_size > sizeof host_data) {
        fprintf(stderr, "minimal_host: %s %s needs a newer host\n", info->name, info->version);
        dlclose(module);
        return 1;
    }

    result = run(&services, &host_data, 1, words);
    fflush(stdout);
    if (result == TOLVANE_ERROR_INTERNAL)
        fprintf(stderr, "minimal_host: the run failed inside the module: %s\n", result_text(result));
    else if (result != TOLVANE_OK)
        fprintf(stderr, "minimal_host: the module refused to run: %s\n", result_text(result));
    dlclose(module);
    return result == TOLVANE_OK ? 0 : 1;
}
