// The shared object seen from a host: it is loaded with dlopen, handed a C
// service table and a record block, and must refuse what it cannot use and
// forward everything else unchanged to the host's slots.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory_host.h"
#include "test_records.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace {

using testing::MemoryHost;
using testing::TestCaller;
using testing::TestLimitRow;
using testing::TestRecords;

// A C service table whose slots forward to a HostServices, as a C++ host
// would build one; the context is the HostServices.
HostServices& HostOf(void* context) { return *static_cast<HostServices*>(context); }
// Turns the C handle back into the host's own stream pointer. open_file below makes the opposite
// cast, so the round trip gives back the pointer OpenFile returned; no TolvaneFile object exists
// behind it.
HostStream* StreamOf(TolvaneFile* file) { return reinterpret_cast<HostStream*>(file); }

// Each slot is a lambda without captures, since only those convert to plain function pointers; the
// host can therefore reach a slot only through the context argument. The table stores the host's
// address, so the host must outlive every init and run made with the table.
TolvaneServicesV1 TableOver(HostServices& host) {
    TolvaneServicesV1 t{};
    t.size = sizeof t;
    t.version = TOLVANE_SERVICES_V1;
    t.context = &host;
    t.print = [](void* c, const char* p, va_list v) { HostOf(c).PrintV(p, v); };
    t.put_char = [](void* c, char ch) { HostOf(c).PutChar(ch); };
    t.set_color = [](void* c, std::uint8_t a) { HostOf(c).SetColor(a); };
    t.prepare_screen = [](void* c, std::int16_t a, std::int16_t b) { HostOf(c).PrepareScreen(a, b); };
    t.read_setting = [](void* c, const char* path, const char* key, char* buffer,
                        std::uint16_t capacity) {
        // The C slot returns an int, so the bool is spelled out as 1 or 0.
        return HostOf(c).ReadSetting(path, key, buffer, capacity) ? 1 : 0;
    };
    t.write_log = [](void* c, std::int16_t l, const char* p, va_list v) { HostOf(c).WriteLogV(l, p, v); };
    t.append_message_text = [](void* c, const char* text) { HostOf(c).AppendMessageText(text); };
    t.post_message = [](void* c, const char* from, const char* to, const char* subject,
                        std::uint16_t area, std::uint8_t flags) {
        HostOf(c).PostMessage(from, to, subject, area, flags);
    };
    t.run_host_action = [](void* c, std::int16_t a, const char* n) { HostOf(c).RunHostAction(a, n); };
    t.minutes_left = [](void* c) { return HostOf(c).MinutesLeft(); };
    t.adjust_minutes = [](void* c, std::int16_t m) { HostOf(c).AdjustMinutes(m); };
    t.refresh_user = [](void* c) { HostOf(c).RefreshUser(); };
    t.exit_module = [](void* c) { HostOf(c).ExitModule(); };
    // The cast keeps a null pointer null, so a failed open still reads as a failure on the
    // module's side.
    t.open_file = [](void* c, const char* path, const char* mode) {
        return reinterpret_cast<TolvaneFile*>(HostOf(c).OpenFile(path, mode));
    };
    t.read_file = [](void* c, void* b, std::size_t s, std::size_t n, TolvaneFile* f) {
        return HostOf(c).ReadFile(b, s, n, StreamOf(f));
    };
    t.write_file = [](void* c, const void* b, std::size_t s, std::size_t n, TolvaneFile* f) {
        return HostOf(c).WriteFile(b, s, n, StreamOf(f));
    };
    t.close_file = [](void* c, TolvaneFile* f) { return HostOf(c).CloseFile(StreamOf(f)); };
    t.create_file = [](void* c, const char* path, int p) { return HostOf(c).CreateFile(path, p); };
    t.write_handle = [](void* c, int h, const void* b, unsigned n) { return HostOf(c).WriteHandle(h, b, n); };
    t.close_handle = [](void* c, int h) { return HostOf(c).CloseHandle(h); };
    t.delete_file = [](void* c, const char* path) { return HostOf(c).DeleteFile(path); };
    t.file_exists = [](void* c, const char* path) { return HostOf(c).FileExists(path); };
    t.decimal_to_number = [](void* c, const char* text) { return HostOf(c).DecimalToNumber(text); };
    t.allocate = [](void* c, std::size_t n, std::size_t s) { return HostOf(c).Allocate(n, s); };
    t.release = [](void* c, void* block) { HostOf(c).Release(block); };
    return t;
}

// The host's C block lending the test records.
TolvaneHostDataV1 BlockOf(TestRecords& records) {
    // The block borrows and does not own: the user record, tables and strings stay in the
    // TestRecords, which must outlive the block. A run's change to the user record therefore shows
    // up in records, while counts and sizes are taken now and do not follow later edits of
    // records.
    TolvaneHostDataV1 block{};
    block.size = sizeof block;
    block.current_user = records.user.data();
    block.current_user_size = records.user.size();
    block.limit_table = records.limits.data();
    block.limit_table_size = records.limits.size();
    // The row count travels apart from the table's byte size, so the two can disagree; a case
    // below shrinks the size to two rows while this count still says three.
    block.limit_count = records.limitCount;
    block.node_number = records.nodeNumber;
    block.msg_tmp_dir = records.msgTmpDir.c_str();
    block.system_dir = records.systemDir.c_str();
    block.system_config = records.config.data();
    block.system_config_size = records.config.size();
    return block;
}

// The example caller: 1500 Kbytes in 30 files down, 200 Kbytes in 4 files up,
// at level 20 (100 free Kbytes, 20 percent), in a tier of file ratio 5.
const TestCaller kExampleCaller{"Sam Sample", 20, 30, 1500, 4, 200};
// Kept out of the case tables' braces: GCC 12 at -O3 warns of an
// uninitialised string when a table of cases builds one in place.
const TestCaller kCallerRaised{"Ann Upload", 19, 18, 500, 4, 200};
// Levels 19 and 20 share 100 free Kbytes and 20 percent, so moving a caller between them changes
// no Kbyte figure. With SECURITY1=20 in the settings below, level 19 is one below tier 1 and still
// gets its file ratio of 5.
const std::vector<TestLimitRow> kLimits = {{19, 40, 100, 20}, {20, 50, 100, 20}, {29, 60, 200, 25}};
constexpr char kIni[] = "SECURITY1=20\nSECURITY2=30\nFILERATIO1=5\nFILERATIO2=10\nMSGAREA=1\n"
                        "TEARLINE=bye\n";

// Fixture that loads the shared object afresh for each test and looks up its five entry points by
// name. The tests call the module only through these pointers, in the order a host would: init,
// main, exit.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the module's undefined symbols at load, so a missing one fails here
        // and not in the middle of a run. RTLD_LOCAL keeps its symbols from satisfying those of
        // libraries loaded later.
        handle_ = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        moduleInfo = Entry<TolvaneModuleInfoFn>("tolvane_module_info");
        initEntry = Entry<TolvaneInitFn>("tolvane_init");
        mainEntry = Entry<TolvaneMainFn>("tolvane_main");
        exitEntry = Entry<TolvaneExitFn>("tolvane_exit");
        resultText = Entry<TolvaneResultTextFn>("tolvane_result_text");
        exitEntry();  // every test starts from a module that holds nothing
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp. If dlopen failed,
        // exitEntry is still null as well, so calling it would crash and hide the real message.
        if (handle_ == nullptr) return;
        // Exit must come before dlclose, because the function pointers lead into the module and
        // are invalid once it is unloaded.
        exitEntry();
        dlclose(handle_);
    }

    // Fn appears only in the return type, so it cannot be deduced and each caller names it.
    // Nothing checks that the type matches the symbol; a wrong pairing would compile and fail only
    // when called.
    template <typename Fn>
    Fn Entry(const char* name) {
        void* symbol = dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Fn>(symbol);
    }

    // One run with the module's own name as the only word.
    int RunOnce() {
        // The words are writable arrays and not literals because the entry takes char pointers.
        // The list ends with a null pointer, as argv does, and the count of 1 leaves that
        // terminator out.
        char word[] = "TOLVANE";
        char* words[] = {word, nullptr};
        return mainEntry(1, words);
    }

    // These are null until SetUp fills them and must not be used after TearDown closes the handle.
    TolvaneModuleInfoFn moduleInfo = nullptr;
    TolvaneInitFn initEntry = nullptr;
    TolvaneMainFn mainEntry = nullptr;
    TolvaneExitFn exitEntry = nullptr;
    TolvaneResultTextFn resultText = nullptr;

private:
    void* handle_ = nullptr;
};

TEST_F(LoadedModule, NamesItselfAndTheTableItNeeds) {
    const TolvaneModuleInfo* module = moduleInfo();
    ASSERT_NE(module, nullptr);
    // The test and the module are compiled separately, so comparing sizes shows whether both were
    // built with the same struct layouts.
    EXPECT_EQ(module->size, sizeof(TolvaneModuleInfo));
    EXPECT_STREQ(module->name, "TOLVANE");
    EXPECT_STREQ(module->version, "V3.00");
    EXPECT_EQ(module->services_version, TOLVANE_SERVICES_V1);
    EXPECT_EQ(module->services_size, sizeof(TolvaneServicesV1));
    EXPECT_EQ(module->host_data_size, sizeof(TolvaneHostDataV1));
}

TEST_F(LoadedModule, RefusesATableOrBlockItCannotUse) {
    struct InitCase {
        const char* label;
        void (*spoil)(TolvaneServicesV1&, TolvaneHostDataV1&);
        // spoil works on references and cannot express a null pointer, so a missing table or block
        // needs its own flag.
        bool noTable;
        bool noHostData;
        int expected;
    };
    const InitCase cases[] = {
        {"a usable table and block", [](TolvaneServicesV1&, TolvaneHostDataV1&) {}, false, false,
         TOLVANE_OK},
        {"no table", [](TolvaneServicesV1&, TolvaneHostDataV1&) {}, true, false,
         TOLVANE_ERROR_NO_TABLE},
        {"no host data", [](TolvaneServicesV1&, TolvaneHostDataV1&) {}, false, true,
         TOLVANE_ERROR_NO_TABLE},
        {"version 0", [](TolvaneServicesV1& t, TolvaneHostDataV1&) { t.version = 0; }, false, false,
         TOLVANE_ERROR_TABLE_TOO_OLD},
        {"version 1 without its last slot",
         [](TolvaneServicesV1& t, TolvaneHostDataV1&) {
             // Only the stated size shrinks; the release pointer itself is still filled in. The
             // refusal must therefore come from comparing sizes, not from finding an empty slot.
             t.size = offsetof(TolvaneServicesV1, release);
         },
         false, false, TOLVANE_ERROR_TABLE_TOO_SMALL},
        {"size 0", [](TolvaneServicesV1& t, TolvaneHostDataV1&) { t.size = 0; }, false, false,
         TOLVANE_ERROR_TABLE_TOO_SMALL},
        {"host data block smaller than its version",
         [](TolvaneServicesV1&, TolvaneHostDataV1& d) {
             d.size = offsetof(TolvaneHostDataV1, system_config_size);
         },
         false, false, TOLVANE_ERROR_BAD_HOST_DATA},
    };
    // One host and one set of records serve every case, because only the first case is expected to
    // start a run. No TOLVANE.INI is put there, and a run without one still returns 0.
    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.label);
        TolvaneServicesV1 table = TableOver(host);
        TolvaneHostDataV1 block = BlockOf(records);
        c.spoil(table, block);
        const int result = initEntry(c.noTable ? nullptr : &table, c.noHostData ? nullptr : &block);
        EXPECT_EQ(result, c.expected) << resultText(result);
        // A refused init keeps nothing: there is no run to start.
        EXPECT_EQ(RunOnce(), c.expected == TOLVANE_OK ? 0 : TOLVANE_ERROR_NOT_INITIALISED);
        // Dropping the accepted table here keeps the next case from finding a run left over from
        // this one.
        exitEntry();
    }
}

TEST_F(LoadedModule, RefusesATableWithAnyVersion1SlotMissing) {
    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    TolvaneHostDataV1 block = BlockOf(records);
    const std::size_t first = offsetof(TolvaneServicesV1, print);
    // A loop cannot name the members, so it walks the struct by byte offset in steps of one
    // function pointer. This relies on print being the first slot and on nothing but function
    // pointers, without padding, following it to the end of the struct. A field of another kind
    // added there would break the walk.
    for (std::size_t slot = first; slot < sizeof(TolvaneServicesV1); slot += sizeof(void (*)())) {
        SCOPED_TRACE("slot at offset " + std::to_string(slot));
        TolvaneServicesV1 table = TableOver(host);
        // Zero bytes make a null function pointer on the platforms that offer dlopen. The table's
        // size and version stay right, so the empty slot is the only ground for refusal.
        std::memset(reinterpret_cast<unsigned char*>(&table) + slot, 0, sizeof(void (*)()));
        EXPECT_EQ(initEntry(&table, &block), TOLVANE_ERROR_MISSING_SERVICE);
    }
    // Init has to look at the slots without calling any of them, even those that are present.
    EXPECT_TRUE(host.Calls().empty());
}

// An older host's table really is shorter: the module may read its size and
// version and nothing past them.
TEST_F(LoadedModule, ReadsNoFurtherThanAShortTable) {
    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    TolvaneHostDataV1 block = BlockOf(records);
    const std::size_t shortSize = offsetof(TolvaneServicesV1, print);
    // The heap block ends exactly where the first slot would begin, so a memory checker can catch
    // a read beyond it. A full struct on the stack would hide such a read.
    void* shortTable = std::malloc(shortSize);
    ASSERT_NE(shortTable, nullptr);
    TolvaneServicesV1 full = TableOver(host);
    // The size is lowered before the copy so that the short table states its own true length.
    full.size = static_cast<std::uint32_t>(shortSize);
    std::memcpy(shortTable, &full, shortSize);
    EXPECT_EQ(initEntry(static_cast<const TolvaneServices*>(shortTable), &block),
              TOLVANE_ERROR_TABLE_TOO_SMALL);
    std::free(shortTable);
}

// A newer host appends slots and raises the version; this module uses its
// version 1 part.
TEST_F(LoadedModule, RunsOnANewerLargerTable) {
    // v1 comes first, so its address is also the address of the whole larger table.
    struct NewerTable {
        TolvaneServicesV1 v1;
        void (*later)(void*);
    };
    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    testing::PutIni(host, records, kIni);
    TolvaneHostDataV1 block = BlockOf(records);
    // The later slot stays null on purpose: a version 1 module must neither call it nor refuse the
    // table because of it.
    NewerTable table{TableOver(host), nullptr};
    table.v1.size = sizeof table;
    table.v1.version = TOLVANE_SERVICES_V1 + 1;
    ASSERT_EQ(initEntry(&table.v1, &block), TOLVANE_OK);
    EXPECT_EQ(RunOnce(), 0);
    // The caller is over both ratios: 1500 - 100 = 1400 Kbytes against 200 * 5 = 1000, and 30
    // files against 4 * 5 = 20. The level therefore drops from 20 to 19, which proves that the run
    // did its work through the larger table.
    EXPECT_EQ(records.LevelNow(), 19);
}

TEST_F(LoadedModule, StartsNoRunBeforeInitOrAfterExit) {
    EXPECT_EQ(RunOnce(), TOLVANE_ERROR_NOT_INITIALISED);

    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    TolvaneServicesV1 table = TableOver(host);
    TolvaneHostDataV1 block = BlockOf(records);
    ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
    exitEntry();
    EXPECT_EQ(RunOnce(), TOLVANE_ERROR_NOT_INITIALISED);

    // A refused second init drops the first one as well.
    ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
    // The good init just before matters: without it the module would hold nothing anyway, and the
    // last run would be refused whatever the failed init did.
    table.version = 0;
    EXPECT_EQ(initEntry(&table, &block), TOLVANE_ERROR_TABLE_TOO_OLD);
    EXPECT_EQ(RunOnce(), TOLVANE_ERROR_NOT_INITIALISED);
    EXPECT_TRUE(host.Calls().empty());
}

TEST_F(LoadedModule, StartsNoRunOnRecordsThatLackAField) {
    struct BlockCase {
        const char* label;
        void (*spoil)(TolvaneHostDataV1&);
    };
    // The sizes are chosen at the edge: the user record is one byte short, the limit table has the
    // bytes of two rows for a count of three, and the configuration ends right where PexDir would
    // start.
    const BlockCase cases[] = {
        {"no user record", [](TolvaneHostDataV1& d) { d.current_user = nullptr; }},
        {"user record short of KbUploaded",
         [](TolvaneHostDataV1& d) { d.current_user_size = TOLVANE_USER_RECORD_MIN_SIZE - 1; }},
        {"limit table shorter than its count",
         [](TolvaneHostDataV1& d) { d.limit_table_size = 2 * TOLVANE_LIMIT_RECORD_SIZE; }},
        {"no limit table for its rows", [](TolvaneHostDataV1& d) { d.limit_table = nullptr; }},
        {"no system configuration", [](TolvaneHostDataV1& d) { d.system_config = nullptr; }},
        {"configuration short of PexDir",
         [](TolvaneHostDataV1& d) { d.system_config_size = TOLVANE_CONFIG_PEX_DIR_OFFSET; }},
        {"no message directory", [](TolvaneHostDataV1& d) { d.msg_tmp_dir = nullptr; }},
        {"no system directory", [](TolvaneHostDataV1& d) { d.system_dir = nullptr; }},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryHost host;
        TestRecords records(kExampleCaller, kLimits);
        TolvaneServicesV1 table = TableOver(host);
        TolvaneHostDataV1 block = BlockOf(records);
        ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
        // The host refills its block after init, before the run.
        c.spoil(block);
        // The block was spoiled only after init had accepted it, so this result requires the run
        // to read the host's block again rather than rely on what init saw.
        EXPECT_EQ(RunOnce(), TOLVANE_ERROR_BAD_HOST_DATA);
        EXPECT_TRUE(host.Calls().empty());
        // The check has to come before any change to the user record, so its bytes must match the
        // starting ones.
        EXPECT_EQ(records.user, records.OriginalUser());
    }
}

// Through the C table the module makes the very calls, with the very
// arguments, that it makes on a HostServices directly.
TEST_F(LoadedModule, ForwardsEveryCallAsTheCoreMakesIt) {
    struct RunCase {
        const char* label;
        TestCaller caller;
        const char* ini;  // nullptr: no TOLVANE.INI
        std::vector<std::string> words;
    };
    const RunCase cases[] = {
        {"example caller lowered", kExampleCaller, kIni, {"TOLVANE"}},
        {"caller raised", kCallerRaised, kIni, {"TOLVANE"}},
        {"command-line words", kExampleCaller, kIni, {"TOLVANE", "A", "B"}},
        {"TOLVANE.INI missing: the run ends early", kExampleCaller, nullptr, {"TOLVANE"}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case is played twice from equal starting states, once straight on a HostServices
        // and once through the loaded module. Separate hosts and records keep the first run's
        // changes out of the second.
        MemoryHost direct;
        TestRecords directRecords(c.caller, kLimits);
        MemoryHost throughTable;
        TestRecords tableRecords(c.caller, kLimits);
        // The pairs hold pointers, so copying them in the loop still fills the original hosts and
        // records.
        for (auto [host, records] : {std::pair{&direct, &directRecords},
                                     std::pair{&throughTable, &tableRecords}}) {
            if (c.ini) testing::PutIni(*host, *records, c.ini);
            host->PutFile(records->TemplatePath("ratio.dwn"), "over\r\n");
            host->PutFile(records->TemplatePath("ratio.up"), "back\r\n");
        }
        EXPECT_EQ(testing::RunModule(direct, directRecords, c.words), 0);

        TolvaneServicesV1 table = TableOver(throughTable);
        TolvaneHostDataV1 block = BlockOf(tableRecords);
        ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
        // The case's words are const, but the entry takes writable char pointers, so a copy is
        // made. The pointers collected below stay valid only while wordTexts is left unchanged.
        std::vector<std::string> wordTexts = c.words;
        std::vector<char*> words;
        for (std::string& word : wordTexts) words.push_back(word.data());
        words.push_back(nullptr);
        // The count comes from c.words and not from words, which is one longer because of its null
        // terminator.
        EXPECT_EQ(mainEntry(static_cast<std::int16_t>(c.words.size()), words.data()), 0);
        exitEntry();

        // Exit has already run by now, so any host call it made would also appear here as a
        // difference.
        EXPECT_EQ(throughTable.Calls(), direct.Calls());
        EXPECT_EQ(throughTable.Screen(), direct.Screen());
        EXPECT_EQ(throughTable.files, direct.files);
        EXPECT_EQ(tableRecords.user, directRecords.user);
        // Equal call lists would not reveal a mistake that both runs share, so misuse and
        // unreleased blocks are checked on their own.
        EXPECT_TRUE(throughTable.Misuses().empty());
        EXPECT_EQ(throughTable.OutstandingBlocks(), 0u);
    }
}

TEST_F(LoadedModule, ExplainsEveryResult) {
    // Holding this text in a std::string makes the comparison below one of characters; two char
    // pointers would be compared by address.
    const std::string unknown = resultText(12345);
    // The loop relies on the codes being consecutive, with NOT_INITIALISED the lowest and OK the
    // highest. A code added outside that range would go untested.
    for (int result = TOLVANE_ERROR_NOT_INITIALISED; result <= TOLVANE_OK; ++result) {
        SCOPED_TRACE(result);
        ASSERT_NE(resultText(result), nullptr);
        EXPECT_NE(resultText(result), unknown);
    }
}

}  // namespace
}  // namespace tolvane
