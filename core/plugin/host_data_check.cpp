#include "host_data_check.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tolvane {
namespace {

// A directory text is a prefix of the paths made from it.
bool IsDirectoryText(std::string_view text) { return !text.empty() && text.back() == '/'; }

int CheckDirectory(const char* text, int missing, int malformed) {
    if (text == nullptr) return missing;
    return IsDirectoryText(text) ? TOLVANE_OK : malformed;
}

int CheckUserRecord(const TolvaneHostData& block) {
    if (block.current_user == nullptr) return TOLVANE_ERROR_NO_USER_RECORD;
    if (block.current_user_size < TOLVANE_USER_RECORD_MIN_SIZE)
        return TOLVANE_ERROR_USER_RECORD_TOO_SMALL;
    return TOLVANE_OK;
}

// A count of 0 is a table without rows; its run ends early as a level
// without a row does.
int CheckLimitTable(const TolvaneHostData& block) {
    if (block.limit_count < 0) return TOLVANE_ERROR_LIMIT_COUNT_NEGATIVE;
    const std::size_t needed = static_cast<std::size_t>(block.limit_count) * TOLVANE_LIMIT_RECORD_SIZE;
    if (needed == 0) return TOLVANE_OK;
    if (block.limit_table == nullptr || block.limit_table_size < needed)
        return TOLVANE_ERROR_LIMIT_TABLE_TOO_SMALL;
    return TOLVANE_OK;
}

// The PEX directory runs to the end of the block; its NUL must lie in it.
int CheckSystemConfig(const TolvaneHostData& block) {
    if (block.system_config == nullptr) return TOLVANE_ERROR_NO_SYSTEM_CONFIG;
    if (block.system_config_size <= TOLVANE_CONFIG_PEX_DIR_OFFSET) return TOLVANE_ERROR_CONFIG_TOO_SMALL;
    const auto* field = reinterpret_cast<const char*>(block.system_config + TOLVANE_CONFIG_PEX_DIR_OFFSET);
    const std::size_t fieldSize = block.system_config_size - TOLVANE_CONFIG_PEX_DIR_OFFSET;
    const void* end = std::memchr(field, '\0', fieldSize);
    if (end == nullptr) return TOLVANE_ERROR_CONFIG_TOO_SMALL;
    const std::string_view pexDir(field, static_cast<std::size_t>(static_cast<const char*>(end) - field));
    return IsDirectoryText(pexDir) ? TOLVANE_OK : TOLVANE_ERROR_BAD_PEX_DIR;
}

}  // namespace

int CheckHostRecords(const TolvaneHostData& block) {
    for (const int result :
         {CheckUserRecord(block), CheckLimitTable(block), CheckSystemConfig(block),
          CheckDirectory(block.msg_tmp_dir, TOLVANE_ERROR_NO_MSG_TMP_DIR, TOLVANE_ERROR_BAD_MSG_TMP_DIR),
          CheckDirectory(block.system_dir, TOLVANE_ERROR_NO_SYSTEM_DIR, TOLVANE_ERROR_BAD_SYSTEM_DIR)}) {
        if (result != TOLVANE_OK) return result;
    }
    return TOLVANE_OK;
}

}  // namespace tolvane
