/*
 * tolvane_records.h - reading and writing the fields of the records a host
 * lends the TOLVANE module, at the offsets and in the little-endian layouts
 * that <tolvane/tolvane.h> gives.
 *
 * Each helper takes a pointer to the start of a record (or of a limits row)
 * and touches the bytes of its one field only; the caller sees to it that the
 * block is large enough (TOLVANE_USER_RECORD_MIN_SIZE,
 * TOLVANE_LIMIT_RECORD_SIZE, TOLVANE_CONFIG_MIN_SIZE and the PEX directory
 * text). Valid as C99 and as C++.
 */
#ifndef TOLVANE_TOLVANE_RECORDS_H
#define TOLVANE_TOLVANE_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tolvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Little-endian fields ------------------------------------------------- */

static inline uint16_t tolvane_get_u16(const uint8_t *at) {
    return (uint16_t)(at[0] | (at[1] << 8));
}

static inline uint32_t tolvane_get_u32(const uint8_t *at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
           ((uint32_t)at[3] << 24);
}

static inline void tolvane_put_u16(uint8_t *at, uint16_t value) {
    at[0] = (uint8_t)(value & 0xFFu);
    at[1] = (uint8_t)(value >> 8);
}

static inline void tolvane_put_u32(uint8_t *at, uint32_t value) {
    tolvane_put_u16(at, (uint16_t)(value & 0xFFFFu));
    tolvane_put_u16(at + 2, (uint16_t)(value >> 16));
}

/* ---- The user record ------------------------------------------------------- */

/* Writes `name` and its NUL into the name field. Gives 0, or -1 and writes
 * nothing when the name and its NUL do not fit the field. */
static inline int tolvane_user_set_name(uint8_t *user, const char *name) {
    const size_t length = strlen(name);
    if (length >= TOLVANE_USER_NAME_SIZE) return -1;
    memcpy(user + TOLVANE_USER_NAME_OFFSET, name, length + 1);
    return 0;
}

static inline uint16_t tolvane_user_security_level(const uint8_t *user) {
    return tolvane_get_u16(user + TOLVANE_USER_SECURITY_LEVEL_OFFSET);
}

static inline void tolvane_user_set_security_level(uint8_t *user, uint16_t level) {
    tolvane_put_u16(user + TOLVANE_USER_SECURITY_LEVEL_OFFSET, level);
}

/* The four transfer counters: files and Kbytes down, files and Kbytes up. */
static inline void tolvane_user_set_transfers(uint8_t *user, uint32_t num_downloads,
                                              uint32_t kb_downloaded, uint32_t num_uploads,
                                              uint32_t kb_uploaded) {
    tolvane_put_u32(user + TOLVANE_USER_NUM_DOWNLOADS_OFFSET, num_downloads);
    tolvane_put_u32(user + TOLVANE_USER_KB_DOWNLOADED_OFFSET, kb_downloaded);
    tolvane_put_u32(user + TOLVANE_USER_NUM_UPLOADS_OFFSET, num_uploads);
    tolvane_put_u32(user + TOLVANE_USER_KB_UPLOADED_OFFSET, kb_uploaded);
}

/* ---- The limits table ------------------------------------------------------- */

/* Row `position` (from 0) of a table of rows lying back to back. */
static inline uint8_t *tolvane_limit_row(uint8_t *table, size_t position) {
    return table + position * TOLVANE_LIMIT_RECORD_SIZE;
}

static inline void tolvane_limit_set_row(uint8_t *row, uint16_t level, int16_t time_limit,
                                         uint16_t free_download_kb, uint8_t ratio_percent) {
    tolvane_put_u16(row + TOLVANE_LIMIT_LEVEL_OFFSET, level);
    tolvane_put_u16(row + TOLVANE_LIMIT_TIME_LIMIT_OFFSET, (uint16_t)time_limit);
    tolvane_put_u16(row + TOLVANE_LIMIT_FREE_DOWNLOAD_KB_OFFSET, free_download_kb);
    row[TOLVANE_LIMIT_RATIO_PERCENT_OFFSET] = ratio_percent;
}

/* ---- The system configuration ----------------------------------------------- */

/* The configuration block that holds `pex_dir` and its NUL. */
static inline size_t tolvane_config_size_for(const char *pex_dir) {
    return TOLVANE_CONFIG_PEX_DIR_OFFSET + strlen(pex_dir) + 1;
}

/* Writes the PEX directory text and its NUL. Gives 0, or -1 and writes
 * nothing when they do not fit in `config_size` bytes. */
static inline int tolvane_config_set_pex_dir(uint8_t *config, size_t config_size,
                                             const char *pex_dir) {
    if (tolvane_config_size_for(pex_dir) > config_size) return -1;
    memcpy(config + TOLVANE_CONFIG_PEX_DIR_OFFSET, pex_dir, strlen(pex_dir) + 1);
    return 0;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TOLVANE_TOLVANE_RECORDS_H */
