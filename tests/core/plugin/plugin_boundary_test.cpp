// The shared object seen from a host: it is loaded with dlopen, handed a C
// service table and a record block, and must refuse what it cannot use and
// forward everything else unchanged to the host's slots.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory_host.h"
#include "test_records.h"
#include "tolvane/tolvane.h"
#include "tolvane/tolvane_records.h"

namespace tolvane {
namespace {

using testing::MemoryHost;
using testing::TestCaller;
using testing::TestLimitRow;
using testing::TestRecords;

// A C service table whose slots forward to a HostServices, as a C++ host
// would build one; the context is the HostServices.
HostServices& HostOf(void* context) { return *static_cast<HostServices*>(context); }
// Undoes the cast in open_file below: a TolvaneFile* here is a HostStream* under another name, so
// the two casts must stay a pair. A null stream stays null both ways.
HostStream* StreamOf(TolvaneFile* file) { return reinterpret_cast<HostStream*>(file); }

// Builds a table that borrows the host, so the host must outlive every use of it. Calls go through
// the virtual functions of HostServices, which is how a subclass that overrides a single method,
// such as ZeroForMissing or MemoryRunsOut, reaches the module through this same table.
TolvaneServices TableOver(HostServices& host) {
    TolvaneServices t{};
    t.size = sizeof t;
    t.version = TOLVANE_SERVICES_V1;
    // The parameter's type matters: the address is turned into a HostServices* before it becomes
    // void*, which is just what HostOf casts back to. Storing the address of a derived host
    // directly would rest on the base lying at the same address.
    t.context = &host;
    // Lambdas without captures turn into plain function pointers, so whatever a slot needs has to
    // come in through the context. A slot left out here stays null from the braces above, and the
    // module then answers TOLVANE_ERROR_MISSING_SERVICE.
    t.print = [](void* c, const char* p, va_list v) { HostOf(c).PrintV(p, v); };
    t.put_char = [](void* c, char ch) { HostOf(c).PutChar(ch); };
    t.set_color = [](void* c, std::uint8_t a) { HostOf(c).SetColor(a); };
    t.prepare_screen = [](void* c, std::int16_t a, std::int16_t b) { HostOf(c).PrepareScreen(a, b); };
    t.read_setting = [](void* c, const char* path, const char* key, char* buffer,
                        std::uint16_t capacity) {
        // The C slot answers with an int, so the bool is spelled out as 1 for found and 0 for not
        // found.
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
    // The int passes through as it is: the module takes -1 alone for missing, so turning this into
    // a 1 or 0 answer would change what a run does.
    t.file_exists = [](void* c, const char* path) { return HostOf(c).FileExists(path); };
    t.decimal_to_number = [](void* c, const char* text) { return HostOf(c).DecimalToNumber(text); };
    t.allocate = [](void* c, std::size_t n, std::size_t s) { return HostOf(c).Allocate(n, s); };
    t.release = [](void* c, void* block) { HostOf(c).Release(block); };
    return t;
}

// The host's C block lending the test records.
TolvaneHostData BlockOf(TestRecords& records) {
    // The block holds pointers into the records and owns nothing. The records must outlive it, and
    // a change that may move a buffer, such as a new directory string or configuration, means the
    // pointers and sizes have to be taken again. The counts and the node number are copied, so
    // they must be set in the records before this call.
    TolvaneHostData block{};
    block.size = sizeof block;
    block.current_user = records.user.data();
    block.current_user_size = records.user.size();
    block.limit_table = records.limits.data();
    block.limit_table_size = records.limits.size();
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
// The columns are level, minutes, free Kbytes and percent. The three levels lie around the tiers
// in kIni: 19 is one below the first tier at 20, and 29 one below the second at 30.
const std::vector<TestLimitRow> kLimits = {{19, 40, 100, 20}, {20, 50, 100, 20}, {29, 60, 200, 25}};
// Two tiers: level 20 with a file ratio of 5 and level 30 with a file ratio of 10. The preview
// tests count 10 lookups over this text although it holds 6 keys, because keys that are missing
// are asked for as well.
constexpr char kIni[] = "SECURITY1=20\nSECURITY2=30\nFILERATIO1=5\nFILERATIO2=10\nMSGAREA=1\n"
                        "TEARLINE=bye\n";

// Declared ahead because the fixture names it in ReadSettings. That method's body stands further
// down, after the full definition, since it needs IniLookup::Lookup.
struct IniLookup;

// Loads the shared object anew for a test and looks up its entry points by name, so the tests call
// it as a host would and link to none of its functions. SetUp and TearDown both call tolvane_exit,
// which keeps what one test gave to tolvane_init from reaching the next.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the module's undefined symbols during the load, so one that nobody
        // provides fails here with a message and not in the middle of a run. RTLD_LOCAL keeps the
        // module's symbols out of the lookup for objects loaded later.
        handle_ = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        // A fatal failure in SetUp makes GoogleTest skip the test body but still call TearDown,
        // which is why TearDown checks the handle first.
        ASSERT_NE(handle_, nullptr) << dlerror();
        moduleInfo = Entry<TolvaneModuleInfoFn>("tolvane_module_info");
        runEntry = Entry<TolvaneRunFn>("tolvane_run");
        runAndReport = Entry<TolvaneRunAndReportFn>("tolvane_run_and_report");
        initEntry = Entry<TolvaneInitFn>("tolvane_init");
        mainEntry = Entry<TolvaneMainFn>("tolvane_main");
        exitEntry = Entry<TolvaneExitFn>("tolvane_exit");
        resultText = Entry<TolvaneResultTextFn>("tolvane_result_text");
        previewEntry = Entry<TolvanePreviewFn>("tolvane_preview");
        readPreviewSettings = Entry<TolvaneReadPreviewSettingsFn>("tolvane_read_preview_settings");
        freePreviewSettings = Entry<TolvaneFreePreviewSettingsFn>("tolvane_free_preview_settings");
        previewWithSettings = Entry<TolvanePreviewWithSettingsFn>("tolvane_preview_with_settings");
        exitEntry();  // every test starts from a module that holds nothing
    }

    void TearDown() override {
        // A null handle means that the load failed: there is no entry to call and nothing to
        // close.
        if (handle_ == nullptr) return;
        // Must come before dlclose, after which the code behind this pointer may be unmapped.
        exitEntry();
        dlclose(handle_);
    }

    // Looks up one exported name and gives it the function type of the caller's choice. Nothing
    // checks that type against the module, so it has to be the type the header declares for that
    // name. A missing name is reported with its text.
    template <typename Fn>
    Fn Entry(const char* name) {
        void* symbol = dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<Fn>(symbol);
    }

    // One run with the module's own name as the only word.
    int RunOnce() {
        // The words are char*, not const char*, so the text sits in an array of its own and not in
        // a string literal. The list ends with a null pointer like a C argv, and the count passed
        // leaves that null out.
        char word[] = "TOLVANE";
        char* words[] = {word, nullptr};
        return mainEntry(1, words);
    }

    // One run through the reentrant entry, with the module's name as the only word.
    int RunWith(const TolvaneServices* table, TolvaneHostData* block) {
        char word[] = "TOLVANE";
        char* words[] = {word, nullptr};
        return runEntry(table, block, 1, words);
    }

    // These pointers lead into the loaded object and hold good from SetUp until dlclose in
    // TearDown. Whatever calls them, threads and deleters included, has to be finished by the end
    // of the test body.
    TolvaneModuleInfoFn moduleInfo = nullptr;
    TolvaneRunFn runEntry = nullptr;
    TolvaneRunAndReportFn runAndReport = nullptr;
    TolvaneInitFn initEntry = nullptr;
    TolvaneMainFn mainEntry = nullptr;
    TolvaneExitFn exitEntry = nullptr;
    TolvaneResultTextFn resultText = nullptr;
    TolvanePreviewFn previewEntry = nullptr;
    TolvaneReadPreviewSettingsFn readPreviewSettings = nullptr;
    TolvaneFreePreviewSettingsFn freePreviewSettings = nullptr;
    TolvanePreviewWithSettingsFn previewWithSettings = nullptr;

    // Settings read once, given back at the end of the scope.
    std::unique_ptr<TolvanePreviewSettings, TolvaneFreePreviewSettingsFn> ReadSettings(IniLookup* ini);

private:
    // Null until dlopen succeeds; TearDown relies on that.
    void* handle_ = nullptr;
};

// What a host can read before it builds a table: the version and size of the table the module
// needs, and the size of the host data block. The first check also shows that the module and this
// test agree on the size of the info struct itself.
TEST_F(LoadedModule, NamesItselfAndTheTableItNeeds) {
    const TolvaneModuleInfo* module = moduleInfo();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->size, sizeof(TolvaneModuleInfo));
    EXPECT_STREQ(module->name, "TOLVANE");
    EXPECT_STREQ(module->version, "V3.00");
    EXPECT_EQ(module->services_version, TOLVANE_SERVICES_V1);
    EXPECT_EQ(module->services_size, TOLVANE_SERVICES_V1_SIZE);
    EXPECT_EQ(module->host_data_size, TOLVANE_HOST_DATA_V1_SIZE);
}

// Version 1 is frozen: a field or slot inserted anywhere but at the end
// would move the ones after it under every host already built.
TEST(FrozenVersion1, KeepsItsSizesAndPlaces) {
    // The figures depend on pointers and size_t of 8 bytes, so other platforms skip the test and
    // do not fail it.
    if constexpr (sizeof(void*) == 8 && sizeof(std::size_t) == 8) {
        // The 16 bytes before print hold size, version and context. Then come the 25 slots that
        // TableOver fills, at 8 bytes each: 16 + 25 * 8 = 216, with release as the last one at
        // 208.
        EXPECT_EQ(TOLVANE_SERVICES_V1_SIZE, 216u);
        EXPECT_EQ(offsetof(TolvaneServices, print), 16u);
        EXPECT_EQ(offsetof(TolvaneServices, release), 208u);
        EXPECT_EQ(TOLVANE_HOST_DATA_V1_SIZE, 80u);
        EXPECT_EQ(offsetof(TolvaneHostData, limit_count), 40u);
        EXPECT_EQ(offsetof(TolvaneHostData, msg_tmp_dir), 48u);
        EXPECT_EQ(offsetof(TolvaneHostData, system_config_size), 72u);
        EXPECT_EQ(TOLVANE_RUN_REPORT_V1_SIZE, 28u);
        EXPECT_EQ(offsetof(TolvaneRunReport, outcome), 8u);
        EXPECT_EQ(offsetof(TolvaneRunReport, security_level), 16u);
        // This leaves 4 bytes up to the report's size of 28.
        EXPECT_EQ(offsetof(TolvaneRunReport, adjusts_minutes), 24u);
    } else {
        GTEST_SKIP() << "the figures are those of a 64-bit platform";
    }
}

// Runs a list of spoiled tables and blocks through both ways into the module. The first case is
// left whole, which shows that the refusals come from the spoiling and not from the setup.
TEST_F(LoadedModule, RefusesATableOrBlockItCannotUse) {
    struct InitCase {
        const char* label;
        // Changes a fresh table and block for this one case. The two flags below stand apart
        // because a null pointer can't be expressed by changing the structs.
        void (*spoil)(TolvaneServices&, TolvaneHostData&);
        bool noTable;
        bool noHostData;
        int expected;
    };
    const InitCase cases[] = {
        {"a usable table and block", [](TolvaneServices&, TolvaneHostData&) {}, false, false,
         TOLVANE_OK},
        {"no table", [](TolvaneServices&, TolvaneHostData&) {}, true, false,
         TOLVANE_ERROR_NO_TABLE},
        {"no host data", [](TolvaneServices&, TolvaneHostData&) {}, false, true,
         TOLVANE_ERROR_NO_TABLE},
        {"version 0", [](TolvaneServices& t, TolvaneHostData&) { t.version = 0; }, false, false,
         TOLVANE_ERROR_TABLE_TOO_OLD},
        {"version 1 without its last slot",
         [](TolvaneServices& t, TolvaneHostData&) {
             // The size ends where the last slot begins, so the table claims all the slots but
             // one. On a 64-bit platform that is 208 of the 216 bytes needed.
             t.size = offsetof(TolvaneServices, release);
         },
         false, false, TOLVANE_ERROR_TABLE_TOO_SMALL},
        {"size 0", [](TolvaneServices& t, TolvaneHostData&) { t.size = 0; }, false, false,
         TOLVANE_ERROR_TABLE_TOO_SMALL},
        {"size 0 and version 0: the size is checked first",
         [](TolvaneServices& t, TolvaneHostData&) { t.size = 0; t.version = 0; }, false, false,
         TOLVANE_ERROR_TABLE_TOO_SMALL},
        {"host data block smaller than its version",
         [](TolvaneServices&, TolvaneHostData& d) {
             d.size = offsetof(TolvaneHostData, system_config_size);
         },
         false, false, TOLVANE_ERROR_BAD_HOST_DATA},
    };
    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew in the loop, since the spoiling of one case must not reach the next. The host
        // and the records are shared, which works because the refused calls leave both alone.
        TolvaneServices table = TableOver(host);
        TolvaneHostData block = BlockOf(records);
        c.spoil(table, block);
        const int result = initEntry(c.noTable ? nullptr : &table, c.noHostData ? nullptr : &block);
        EXPECT_EQ(result, c.expected) << resultText(result);
        // A refused init keeps nothing: there is no run to start.
        EXPECT_EQ(RunOnce(), c.expected == TOLVANE_OK ? 0 : TOLVANE_ERROR_NOT_INITIALISED);
        // Drops what the accepted case left behind, so that each case starts without an earlier
        // init.
        exitEntry();
        // The rest checks refusals. A usable table would start a real run and fill the host's
        // record with calls.
        if (c.expected == TOLVANE_OK) continue;
        // The reentrant entry refuses the same, before any slot is called.
        host.ClearRecord();
        EXPECT_EQ(RunWith(c.noTable ? nullptr : &table, c.noHostData ? nullptr : &block), c.expected);
        EXPECT_TRUE(host.Calls().empty());
        EXPECT_EQ(records.user, records.OriginalUser());
    }
}

// Blanks one slot at a time while size and version still promise a whole version 1 table. That is
// why the expected answer is a missing service and not a table that is too small.
TEST_F(LoadedModule, RefusesATableWithAnyVersion1SlotMissing) {
    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    TolvaneHostData block = BlockOf(records);
    const std::size_t first = offsetof(TolvaneServices, print);
    // Walks the table as a row of function pointers, from print up to the version 1 size. With
    // 8-byte pointers that is the offsets 16, 24 and so on to 208, or 25 rounds. It relies on the
    // slots lying next to each other with nothing between them.
    for (std::size_t slot = first; slot < TOLVANE_SERVICES_V1_SIZE; slot += sizeof(void (*)())) {
        SCOPED_TRACE("slot at offset " + std::to_string(slot));
        TolvaneServices table = TableOver(host);
        // Sets the slot's bytes to zero, which is a null function pointer on the platforms that
        // have dlopen.
        std::memset(reinterpret_cast<unsigned char*>(&table) + slot, 0, sizeof(void (*)()));
        EXPECT_EQ(initEntry(&table, &block), TOLVANE_ERROR_MISSING_SERVICE);
        EXPECT_EQ(RunWith(&table, &block), TOLVANE_ERROR_MISSING_SERVICE);
    }
    // Checked once for all the rounds: neither entry called a slot that was still there before it
    // found the missing one.
    EXPECT_TRUE(host.Calls().empty());
}

// An older host's table really is shorter: the module may read its size and
// version and nothing past them.
TEST_F(LoadedModule, ReadsNoFurtherThanAShortTable) {
    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    TolvaneHostData block = BlockOf(records);
    // Room for size, version and context and not one slot: 16 bytes on a 64-bit platform.
    const std::size_t shortSize = offsetof(TolvaneServices, print);
    // A heap block of just this length lets a memory checker catch a read past its end. A whole
    // struct with a small size field would hide such a read.
    void* shortTable = std::malloc(shortSize);
    ASSERT_NE(shortTable, nullptr);
    TolvaneServices full = TableOver(host);
    // Set before the copy, so that the short table tells its true length.
    full.size = static_cast<std::uint32_t>(shortSize);
    std::memcpy(shortTable, &full, shortSize);
    EXPECT_EQ(initEntry(static_cast<const TolvaneServices*>(shortTable), &block),
              TOLVANE_ERROR_TABLE_TOO_SMALL);
    std::free(shortTable);
}

// The calls, screen, files and record of one run of the example caller.
struct RunRecord {
    int result = 0;
    std::vector<testing::Call> calls;
    std::string screen;
    std::map<std::string, std::string> files;
    std::vector<std::uint8_t> user;

    // Compares member by member, so a member added to this struct takes part in the comparisons
    // without further work.
    bool operator==(const RunRecord&) const = default;
};

RunRecord RecordOf(int result, const MemoryHost& host, const TestRecords& records) {
    // Copies out of the host and the records, so the result outlives both. The values follow the
    // order of RunRecord's members.
    return {result, host.Calls(), host.Screen(), host.files, records.user};
}

void PutExampleFiles(MemoryHost& host, const TestRecords& records, const char* ini) {
    // Without an ini text no TOLVANE.INI is put there, which is how the tests bring about a run
    // that ends early. The paths are worked out from the records, so a test that changes
    // directories has to do so before calling this.
    if (ini) testing::PutIni(host, records, ini);
    host.PutFile(records.TemplatePath("ratio.dwn"), "over\r\n");
    host.PutFile(records.TemplatePath("ratio.up"), "back\r\n");
}

// A table or block of its exact size, in a heap block of just that many
// bytes, so that the sanitizers see a read past it.
class ExactBlock {
public:
    ExactBlock(const void* from, std::size_t size) : bytes_(new unsigned char[size]) {
        // Reads as many bytes from the source as the block is long, so the source must be at least
        // that large. The copy keeps the source's own size field; the caller sets it to the
        // shorter length afterwards.
        std::memcpy(bytes_.get(), from, size);
    }
    // Views the bytes as a struct that may be longer than the block, so the caller may touch just
    // the fields that lie inside it. The pointer is good for as long as this object lives.
    template <typename T>
    T* As() { return reinterpret_cast<T*>(bytes_.get()); }

private:
    std::unique_ptr<unsigned char[]> bytes_;
};

// Every shape a host of another version may give: the module reads the
// version 1 part of each and runs exactly as on a table and block of its own.
TEST_F(LoadedModule, RunsOnEveryTableAndBlockOfVersion1OrLater) {
    // A later version's table: version 1 and one optional slot after it.
    struct LaterTable {
        // Must stay the first member: the module gets the address of v1, together with a size that
        // covers the whole struct.
        TolvaneServices v1;
        void (*later)(void*);
    };
    struct LaterBlock {
        TolvaneHostData v1;
        std::uint64_t later;
    };
    enum class Shape { kOwn, kTableOfV1Size, kLaterTableWithNullSlot, kLargerTableOfVersion1,
                       kBlockOfV1Size, kLargerBlock };
    const std::pair<const char*, Shape> shapes[] = {
        {"the module's own sizes", Shape::kOwn},
        {"a table of exactly the version 1 size", Shape::kTableOfV1Size},
        {"a version 2 table whose optional slot is NULL", Shape::kLaterTableWithNullSlot},
        {"a version 1 table larger than the module knows", Shape::kLargerTableOfVersion1},
        {"a host data block of exactly the version 1 size", Shape::kBlockOfV1Size},
        {"a host data block larger than the module knows", Shape::kLargerBlock},
    };
    // The run on the module's own sizes is the measure for all the shapes below.
    MemoryHost alone;
    TestRecords aloneRecords(kExampleCaller, kLimits);
    PutExampleFiles(alone, aloneRecords, kIni);
    TolvaneServices aloneTable = TableOver(alone);
    TolvaneHostData aloneBlock = BlockOf(aloneRecords);
    const RunRecord expected = RecordOf(RunWith(&aloneTable, &aloneBlock), alone, aloneRecords);
    ASSERT_EQ(expected.result, TOLVANE_OK);
    // Makes sure the measure is a full run, with the caller lowered from 20 to 19. Otherwise the
    // shapes could agree merely because all of them ended early.
    ASSERT_EQ(aloneRecords.LevelNow(), 19);

    for (const auto& [label, shape] : shapes) {
        SCOPED_TRACE(label);
        MemoryHost host;
        TestRecords records(kExampleCaller, kLimits);
        PutExampleFiles(host, records, kIni);
        TolvaneServices ownTable = TableOver(host);
        TolvaneHostData ownBlock = BlockOf(records);
        // All the variants are built for each shape, and the switch then picks one and corrects
        // its size field. What is not picked goes unused.
        LaterTable later{ownTable, nullptr};
        // The extra field is filled with one bits, so a module that took it for part of version 1
        // would not find harmless zeros there.
        LaterBlock larger{ownBlock, ~std::uint64_t{0}};
        ExactBlock exactTable(&ownTable, TOLVANE_SERVICES_V1_SIZE);
        ExactBlock exactBlock(&ownBlock, TOLVANE_HOST_DATA_V1_SIZE);
        const TolvaneServices* table = &ownTable;
        TolvaneHostData* block = &ownBlock;
        switch (shape) {
            case Shape::kOwn: break;
            case Shape::kTableOfV1Size:
                exactTable.As<TolvaneServices>()->size = TOLVANE_SERVICES_V1_SIZE;
                table = exactTable.As<TolvaneServices>();
                break;
            case Shape::kLaterTableWithNullSlot:
                later.v1.size = sizeof later;
                // The higher version and the null slot go together: the module may insist on the
                // version 1 slots but has to accept a null in a slot that it does not know.
                later.v1.version = TOLVANE_SERVICES_V1 + 1;
                table = &later.v1;
                break;
            case Shape::kLargerTableOfVersion1:
                later.v1.size = sizeof later;
                // A call of the unknown slot would end the test process at once, so it can't go
                // unnoticed.
                later.later = [](void*) { std::abort(); };
                table = &later.v1;
                break;
            case Shape::kBlockOfV1Size:
                exactBlock.As<TolvaneHostData>()->size = TOLVANE_HOST_DATA_V1_SIZE;
                block = exactBlock.As<TolvaneHostData>();
                break;
            case Shape::kLargerBlock:
                larger.v1.size = sizeof larger;
                block = &larger.v1;
                break;
        }
        EXPECT_EQ(RecordOf(RunWith(table, block), host, records), expected);

    }
}

TEST_F(LoadedModule, StartsNoRunBeforeInitOrAfterExit) {
    // The fixture called tolvane_exit in SetUp, so this run has no table to work with.
    EXPECT_EQ(RunOnce(), TOLVANE_ERROR_NOT_INITIALISED);

    MemoryHost host;
    TestRecords records(kExampleCaller, kLimits);
    TolvaneServices table = TableOver(host);
    TolvaneHostData block = BlockOf(records);
    ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
    exitEntry();
    EXPECT_EQ(RunOnce(), TOLVANE_ERROR_NOT_INITIALISED);

    // A refused second init drops the first one as well.
    ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
    // The same table object is spoiled after the module has accepted it. The second init has to
    // look at it again, and its refusal must leave the module without any table, not with the
    // earlier one.
    table.version = 0;
    EXPECT_EQ(initEntry(&table, &block), TOLVANE_ERROR_TABLE_TOO_OLD);
    EXPECT_EQ(RunOnce(), TOLVANE_ERROR_NOT_INITIALISED);
    EXPECT_TRUE(host.Calls().empty());
}

// Writes `text` as the PEX directory of the records' configuration block and
// points the host's block at it.
void PointAtPexDir(TestRecords& records, TolvaneHostData& d, const std::string& text) {
    // SetPexDir changes the configuration bytes, so the pointer and size that BlockOf took before
    // need not hold any more. Both are taken again below.
    records.SetPexDir(text);
    d.system_config = records.config.data();
    d.system_config_size = records.config.size();
}

// Each mistake a host can make in its block has its own result, found
// before anything of the run happens, at each entry.
TEST_F(LoadedModule, RefusesEachMistakeInTheRecordsWithItsOwnResult) {
    struct MistakeCase {
        const char* label;
        // Gets the records as well as the block, because the cases about the PEX directory have to
        // write new text into the configuration before they shorten it.
        void (*spoil)(TestRecords&, TolvaneHostData&);
        int expected;
    };
    const MistakeCase cases[] = {
        {"no user record", [](TestRecords&, TolvaneHostData& d) { d.current_user = nullptr; },
         TOLVANE_ERROR_NO_USER_RECORD},
        {"user record short of KbUploaded",
         [](TestRecords&, TolvaneHostData& d) { d.current_user_size = TOLVANE_USER_RECORD_MIN_SIZE - 1; },
         TOLVANE_ERROR_USER_RECORD_TOO_SMALL},
        {"limit_count -1", [](TestRecords&, TolvaneHostData& d) { d.limit_count = -1; },
         TOLVANE_ERROR_LIMIT_COUNT_NEGATIVE},
        {"limit table shorter than its count",
         [](TestRecords&, TolvaneHostData& d) { d.limit_table_size = 2 * TOLVANE_LIMIT_RECORD_SIZE; },
         TOLVANE_ERROR_LIMIT_TABLE_TOO_SMALL},
        {"no limit table for its rows", [](TestRecords&, TolvaneHostData& d) { d.limit_table = nullptr; },
         TOLVANE_ERROR_LIMIT_TABLE_TOO_SMALL},
        {"no system configuration", [](TestRecords&, TolvaneHostData& d) { d.system_config = nullptr; },
         TOLVANE_ERROR_NO_SYSTEM_CONFIG},
        {"configuration ending before the PEX directory",
         [](TestRecords&, TolvaneHostData& d) { d.system_config_size = TOLVANE_CONFIG_PEX_DIR_OFFSET; },
         TOLVANE_ERROR_CONFIG_TOO_SMALL},
        // The text goes on past the block: read as far as the block goes it
        // would be "C", and the settings path "CTOLVANE.INI".
        {"configuration of the smallest size, the text written past it",
         [](TestRecords&, TolvaneHostData& d) { d.system_config_size = TOLVANE_CONFIG_MIN_SIZE; },
         TOLVANE_ERROR_CONFIG_TOO_SMALL},
        {"configuration one byte short of the text's NUL",
         [](TestRecords& r, TolvaneHostData& d) {
             PointAtPexDir(r, d, "C:/BBS/PEX/");
             // The 11 characters of the path fit and the block ends right after the last slash.
             // The terminating NUL lies one byte outside, so the module may not treat the text as
             // finished.
             d.system_config_size = TOLVANE_CONFIG_PEX_DIR_OFFSET + std::strlen("C:/BBS/PEX/");
         },
         TOLVANE_ERROR_CONFIG_TOO_SMALL},
        {"PEX directory without its last /",
         [](TestRecords& r, TolvaneHostData& d) { PointAtPexDir(r, d, "C:/BBS/PEX"); },
         TOLVANE_ERROR_BAD_PEX_DIR},
        {"empty PEX directory", [](TestRecords& r, TolvaneHostData& d) { PointAtPexDir(r, d, ""); },
         TOLVANE_ERROR_BAD_PEX_DIR},
        {"no message directory", [](TestRecords&, TolvaneHostData& d) { d.msg_tmp_dir = nullptr; },
         TOLVANE_ERROR_NO_MSG_TMP_DIR},
        {"message directory without its last /",
         [](TestRecords&, TolvaneHostData& d) { d.msg_tmp_dir = "C:/BBS/MSG"; },
         TOLVANE_ERROR_BAD_MSG_TMP_DIR},
        {"empty message directory", [](TestRecords&, TolvaneHostData& d) { d.msg_tmp_dir = ""; },
         TOLVANE_ERROR_BAD_MSG_TMP_DIR},
        {"no system directory", [](TestRecords&, TolvaneHostData& d) { d.system_dir = nullptr; },
         TOLVANE_ERROR_NO_SYSTEM_DIR},
        // Else the note would be "C:/BBSUSERDOES.1" and the template "C:/BBSratio.dwn".
        {"system directory without its last /",
         [](TestRecords&, TolvaneHostData& d) { d.system_dir = "C:/BBS"; },
         TOLVANE_ERROR_BAD_SYSTEM_DIR},
        {"empty system directory", [](TestRecords&, TolvaneHostData& d) { d.system_dir = ""; },
         TOLVANE_ERROR_BAD_SYSTEM_DIR},
    };
    // Each case gets a host, records and a block of its own, because a spoiled block or a changed
    // configuration can't be used again.
    for (const MistakeCase& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryHost host;
        TestRecords records(kExampleCaller, kLimits);
        PutExampleFiles(host, records, kIni);
        // A copy taken before the module is called, so that a file written, changed or deleted by
        // a refused run shows up below.
        const auto filesBefore = host.files;
        TolvaneServices table = TableOver(host);
        TolvaneHostData block = BlockOf(records);
        // Init has to succeed on the good block. The refusal that follows then comes from the
        // run's own look at the block.
        ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
        // The host refills its block after init, before the run.
        c.spoil(records, block);
        // Init saw a good block and this run sees the spoiled one, so the module reads the block
        // again through the pointer it was given. A host must therefore keep the block alive, and
        // right, between init and the run.
        EXPECT_EQ(RunOnce(), c.expected);
        EXPECT_EQ(RunWith(&table, &block), c.expected);
        // Comes last because a refused init also drops the earlier one, and the run through
        // tolvane_main above needs that one.
        EXPECT_EQ(initEntry(&table, &block), c.expected);
        EXPECT_TRUE(host.Calls().empty());
        EXPECT_EQ(host.files, filesBefore);
        EXPECT_EQ(records.user, records.OriginalUser());
    }
}

// The edges that each rule lets through.
TEST_F(LoadedModule, RunsOnRecordsAtTheEdgeOfEachRule) {
    struct EdgeCase {
        const char* label;
        void (*change)(TestRecords&, TolvaneHostData&);
        // Says which of the two endings to expect: one ExitModule call with the level still at 20,
        // or a full run that lowers the caller to 19.
        bool endsEarly;
    };
    const EdgeCase cases[] = {
        // No row for the caller's level: the run ends early as its rules say.
        {"limit_count 0 and no table",
         [](TestRecords&, TolvaneHostData& d) {
             // A null table and a size of 0 are accepted because no rows are claimed. The same
             // null pointer with a count of 3 is refused in the test above.
             d.limit_count = 0;
             d.limit_table = nullptr;
             d.limit_table_size = 0;
         },
         true},
        {"user record of exactly its smallest size",
         [](TestRecords&, TolvaneHostData& d) { d.current_user_size = TOLVANE_USER_RECORD_MIN_SIZE; },
         false},
        {"configuration ending with the text's NUL",
         [](TestRecords& r, TolvaneHostData& d) {
             PointAtPexDir(r, d, "C:/BBS/PEX/");
             // One byte more than in the refused case above, 12 bytes for the 11 characters and
             // their NUL, so the text ends inside the block.
             d.system_config_size = tolvane_config_size_for("C:/BBS/PEX/");
         },
         false},
        {"one-character directories",
         [](TestRecords& r, TolvaneHostData& d) {
             // The strings change in the records, not just in the block, because the example files
             // are placed by the records' directories. The block then needs the new c_str()
             // pointers, since assigning to a string may make the old ones invalid.
             r.systemDir = "/";
             r.msgTmpDir = "/";
             d.system_dir = r.systemDir.c_str();
             d.msg_tmp_dir = r.msgTmpDir.c_str();
         },
         false},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryHost host;
        TestRecords records(kExampleCaller, kLimits);
        TolvaneServices table = TableOver(host);
        TolvaneHostData block = BlockOf(records);
        // Comes before PutExampleFiles, so that the settings and templates lie in the directories
        // the module will look in.
        c.change(records, block);
        PutExampleFiles(host, records, kIni);
        EXPECT_EQ(RunWith(&table, &block), TOLVANE_OK);
        EXPECT_EQ(host.CountOf("ExitModule"), c.endsEarly ? 1u : 0u);
        // 20 is the level the caller came with, and 19 is one below the first tier.
        EXPECT_EQ(records.LevelNow(), c.endsEarly ? 20 : 19);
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
        // The measure is a run of the same core linked into the test, with no shared object and no
        // C table between it and the host.
        MemoryHost direct;
        TestRecords directRecords(c.caller, kLimits);
        PutExampleFiles(direct, directRecords, c.ini);
        EXPECT_EQ(testing::RunModule(direct, directRecords, c.words), 0);

        // Both entries have to match the direct run, so the case runs twice, on a new host and new
        // records each time.
        for (const bool reentrant : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (reentrant ? ", tolvane_run" : ", tolvane_main"));
            MemoryHost throughTable;
            TestRecords tableRecords(c.caller, kLimits);
            PutExampleFiles(throughTable, tableRecords, c.ini);
            TolvaneServices table = TableOver(throughTable);
            TolvaneHostData block = BlockOf(tableRecords);
            // A writable copy that owns the characters. It is not changed after the pointers are
            // taken, so they stay good for the call.
            std::vector<std::string> wordTexts = c.words;
            std::vector<char*> words;
            for (std::string& word : wordTexts) words.push_back(word.data());
            words.push_back(nullptr);
            // Taken from the case's words, so the closing null pointer is not counted.
            const auto wordCount = static_cast<std::int16_t>(c.words.size());
            if (reentrant) {
                EXPECT_EQ(runEntry(&table, &block, wordCount, words.data()), TOLVANE_OK);
            } else {
                ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
                EXPECT_EQ(mainEntry(wordCount, words.data()), 0);
                // Takes back the init, so the next round through tolvane_run can't lean on a table
                // kept by the module.
                exitEntry();
            }

            EXPECT_EQ(throughTable.Calls(), direct.Calls());
            EXPECT_EQ(throughTable.Screen(), direct.Screen());
            EXPECT_EQ(throughTable.files, direct.files);
            EXPECT_EQ(tableRecords.user, directRecords.user);
            // Equal calls alone would not show that the host was used properly, so the host's own
            // list of misuses and its count of blocks not yet released are checked too.
            EXPECT_TRUE(throughTable.Misuses().empty());
            EXPECT_EQ(throughTable.OutstandingBlocks(), 0u);
        }
    }
}

// A host with the usual C habit in file_exists: 1 for "present", 0 for
// "missing".
class ZeroForMissing : public MemoryHost {
public:
    // MemoryHost gives 0 for a present file, which becomes 1 here. Its other answer, for a missing
    // file, becomes 0.
    int FileExists(const char* path) override { return MemoryHost::FileExists(path) == 0 ? 1 : 0; }
};

// The module takes every answer of file_exists but -1 for "present": a 1 for
// a present TOLVANE.INI does no harm, but a 0 for a missing one makes the
// run go on as if it were there, with no tiers, no error screen and no early
// end, and nobody told.
TEST_F(LoadedModule, TakesEveryFileExistsAnswerButMinusOneForPresent) {
    const struct {
        const char* label;
        const char* ini;  // nullptr: no TOLVANE.INI
    } cases[] = {{"TOLVANE.INI present", kIni}, {"TOLVANE.INI missing", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The same case runs on two hosts that differ in this one answer, so any difference
        // between the runs comes from it.
        MemoryHost right;
        TestRecords rightRecords(kExampleCaller, kLimits);
        PutExampleFiles(right, rightRecords, c.ini);
        TolvaneServices rightTable = TableOver(right);
        TolvaneHostData rightBlock = BlockOf(rightRecords);
        ASSERT_EQ(RunWith(&rightTable, &rightBlock), TOLVANE_OK);

        ZeroForMissing habit;
        TestRecords habitRecords(kExampleCaller, kLimits);
        PutExampleFiles(habit, habitRecords, c.ini);
        TolvaneServices habitTable = TableOver(habit);
        TolvaneHostData habitBlock = BlockOf(habitRecords);
        ASSERT_EQ(RunWith(&habitTable, &habitBlock), TOLVANE_OK);

        if (c.ini != nullptr) {
            EXPECT_EQ(habit.Screen(), right.Screen());
            EXPECT_EQ(habitRecords.LevelNow(), 19);
            // With the file present both hosts lead to the same run, so the checks below concern
            // the missing file alone.
            continue;
        }
        EXPECT_EQ(right.CountOf("ExitModule"), 1u);
        EXPECT_NE(right.Screen().find("COULD NOT BE LOCATED"), std::string::npos);
        EXPECT_EQ(habit.CountOf("ExitModule"), 0u) << "the run did not end early";
        EXPECT_EQ(habit.Screen().find("COULD NOT BE LOCATED"), std::string::npos) << "no error screen";
        EXPECT_NE(habit.Screen().find("Download Ratio"), std::string::npos) << "the box, with no tiers";
        EXPECT_EQ(habit.CountOf("ReadSetting"), 10u) << "every key asked, none found";
        // The caller is over the ratio, yet stays at 20: without settings there is no tier to be
        // lowered from.
        EXPECT_EQ(habitRecords.LevelNow(), 20);
        // The counts can't be negative, so a sum of 0 means that each of the three is 0.
        EXPECT_EQ(habit.CountOf("PostMessage") + habit.CountOf("WriteLog") + habit.CountOf("RunHostAction"), 0u);
    }
}

// A host whose memory runs out while the module copies a template: the
// module's own allocations would fail the same way, mid-run.
class MemoryRunsOut : public MemoryHost {
public:
    // The exception leaves through the table's lambda into the module, which has to catch it at
    // its own boundary: both entries return a value to the test and do not throw.
    void* Allocate(std::size_t, std::size_t) override { throw std::bad_alloc(); }
};

// A run that fails inside the module has already lowered the caller's
// level; tolvane_run says it failed, so the host can save nothing of it,
// while tolvane_main gives its 0 as for every run.
TEST_F(LoadedModule, TellsARunThatFailedInsideTheModule) {
    // Both entries meet the same failure and differ in what they tell the host, so each gets a new
    // host and new records.
    for (const bool reentrant : {true, false}) {
        SCOPED_TRACE(reentrant ? "tolvane_run" : "tolvane_main");
        MemoryRunsOut host;
        TestRecords records(kExampleCaller, kLimits);
        PutExampleFiles(host, records, kIni);
        TolvaneServices table = TableOver(host);
        TolvaneHostData block = BlockOf(records);
        if (reentrant) {
            EXPECT_EQ(RunWith(&table, &block), TOLVANE_ERROR_INTERNAL);
        } else {
            ASSERT_EQ(initEntry(&table, &block), TOLVANE_OK);
            EXPECT_EQ(RunOnce(), 0);
        }
        // The level is written before the template is copied, so the failure leaves 19 in the
        // host's record. The message that would come later is not posted.
        EXPECT_EQ(records.LevelNow(), 19);
        EXPECT_EQ(host.CountOf("PostMessage"), 0u);
    }
}

// One process serving many nodes: 8 threads run the module at once, each
// for its own callers through its own table, and every run is the very run
// that the same caller gets alone.
TEST_F(LoadedModule, RunsManyNodesAtOnceFromThreads) {
    struct NodeCase {
        TestCaller caller;
        const char* ini;  // nullptr: no TOLVANE.INI
        std::vector<std::string> words;
    };
    const std::vector<NodeCase> cases = {
        {kExampleCaller, kIni, {"TOLVANE"}},
        {kCallerRaised, kIni, {"TOLVANE"}},
        {kExampleCaller, kIni, {"TOLVANE", "A", "B"}},
        {kExampleCaller, nullptr, {"TOLVANE"}},
        {TestCaller{"Cleo Kbytes", 29, 2, 1500, 4, 200}, kIni, {"TOLVANE"}},
    };
    constexpr int kThreads = 8;
    // The 5 cases take turns, so a thread runs each of them 25 times.
    constexpr int kRunsPerThread = 125;  // 1,000 runs in all

    // The run of case `which` on node `node`, as a host of its own makes it.
    const auto runCase = [this, &cases](std::size_t which, std::uint16_t node) {
        const NodeCase& c = cases[which];
        // The host, records, table and block are local to the run, so the threads share no more
        // than the loaded module and the constant data.
        MemoryHost host;
        TestRecords records(c.caller, kLimits);
        // Set before BlockOf, which copies the number into the block.
        records.nodeNumber = node;
        PutExampleFiles(host, records, c.ini);
        TolvaneServices table = TableOver(host);
        TolvaneHostData block = BlockOf(records);
        std::vector<std::string> wordTexts = c.words;
        std::vector<char*> words;
        for (std::string& word : wordTexts) words.push_back(word.data());
        words.push_back(nullptr);
        const int result =
            runEntry(&table, &block, static_cast<std::int16_t>(c.words.size()), words.data());
        // Returns copies, since the host and the records end with this call. The result code goes
        // into the record and is compared along with the rest, so a failed run shows as a
        // difference.
        return RecordOf(result, host, records);
    };

    // Worked out on one thread before the others start: 5 cases on 8 nodes make 40 records. The
    // node is part of the key because a run on another node may leave other files.
    std::map<std::pair<std::size_t, std::uint16_t>, RunRecord> alone;
    for (std::size_t which = 0; which < cases.size(); ++which)
        for (std::uint16_t node = 1; node <= kThreads; ++node)
            alone[{which, node}] = runCase(which, node);
    // The next two checks guard the measure itself. If the runs had failed, or if the lowered and
    // the raised caller gave equal records, a mix-up between threads could pass unseen.
    ASSERT_EQ(alone.at({0, 1}).result, TOLVANE_OK);
    ASSERT_NE(alone.at({0, 1}), alone.at({1, 1}));

    // Holds the threads until all 8 are running, so that their runs overlap. Without it the first
    // could be well on its way before the last was created.
    std::latch start(kThreads);
    // One list per thread, made to size beforehand. A thread writes to its own element alone, so
    // no lock is needed.
    std::vector<std::vector<std::string>> differences(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            const auto node = static_cast<std::uint16_t>(t + 1);
            start.arrive_and_wait();
            for (int run = 0; run < kRunsPerThread; ++run) {
                // Shifted by the thread number so that different cases run side by side: thread 0
                // begins with case 0, thread 3 with case 3 and thread 7 with case 7 % 5 = 2.
                const std::size_t which = static_cast<std::size_t>(run + t) % cases.size();
                // at() finds an element without inserting one, so the threads may read the map
                // together. The map's operator[] counts as a change, which would need a lock.
                if (runCase(which, node) != alone.at({which, node}))
                    differences[t].push_back("case " + std::to_string(which) + ", run " +
                                             std::to_string(run));
            }
        });
    }
    // The joins come before any list is read, so the checks below see finished data.
    for (std::thread& thread : threads) thread.join();
    // The message after the check is built on failure alone, when the list has at least one entry,
    // so front() is not reached on an empty list.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(differences[t].empty()) << "node " << t + 1 << ": " << differences[t].front();
}

// Each result has words of its own, so a host's error line tells them apart.
TEST_F(LoadedModule, ExplainsEveryResult) {
    // The text for a number that is no result. A known result that got this text would be one the
    // module forgot to explain.
    const std::string unknown = resultText(12345);
    std::set<std::string> texts;
    // Counts through the results from the lowest to TOLVANE_OK and relies on there being no gaps.
    // A new result below TOLVANE_ERROR_REPORT_TOO_SMALL is not covered until this bound moves.
    for (int result = TOLVANE_ERROR_REPORT_TOO_SMALL; result <= TOLVANE_OK; ++result) {
        SCOPED_TRACE(result);
        ASSERT_NE(resultText(result), nullptr);
        EXPECT_NE(resultText(result), unknown);
        // The insert reports false when the text is already in the set, so two results with the
        // same words fail here.
        EXPECT_TRUE(texts.insert(resultText(result)).second) << resultText(result);
    }
}

// A lookup over an INI text, as a host that holds TOLVANE.INI in memory
// would give one; it counts its calls.
struct IniLookup {
    std::string text;
    // A plain int without a lock, so an IniLookup belongs to one thread. The threaded tests either
    // make one for each preview or finish reading the settings before the threads start.
    int calls = 0;

    // A static member without a hidden this, so that it fits the C callback. The object comes back
    // through the context pointer.
    static int Lookup(void* context, const char* key, char* buffer, std::uint16_t capacity) {
        auto& self = *static_cast<IniLookup*>(context);
        ++self.calls;
        // Hands the text to a MemoryHost, so the lookup finds keys by the same rules as a run on
        // that host. This is what lets the tests expect a preview and a run to agree.
        MemoryHost reader;
        reader.PutFile("INI", self.text);
        return reader.ReadSetting("INI", key, buffer, capacity) ? 1 : 0;
    }
};

TEST_F(LoadedModule, PreviewsTheExampleCallersLoweringWithoutAHostCall) {
    TestRecords records(kExampleCaller, kLimits);
    TolvaneHostData block = BlockOf(records);
    IniLookup ini{kIni};
    TolvanePreview out{};
    // The caller states the room it has, and the module refuses a struct smaller than version 1,
    // so this has to be set before the call.
    out.size = sizeof out;
    ASSERT_EQ(previewEntry(&block, 45, &IniLookup::Lookup, &ini, &out), TOLVANE_OK);

    EXPECT_EQ(out.version, TOLVANE_PREVIEW_V1);
    EXPECT_EQ(out.outcome, TOLVANE_OUTCOME_LOWER);
    EXPECT_EQ(out.security_level, 20);
    // One below the tier the caller stood at: 20 - 1 = 19.
    EXPECT_EQ(out.new_level, 19);
    EXPECT_EQ(out.change_tier, 1);
    // The row after level 20's gives 60 minutes: 60 - 45 + 2.
    EXPECT_TRUE(out.adjusts_minutes);
    EXPECT_EQ(out.minutes_change, 17);
    // The place of the caller's row in the limit table, counted from 0: level 20 is the second
    // row. The tier on the next line counts from 1, after SECURITY1.
    EXPECT_EQ(out.caller_limit, 1u);
    EXPECT_EQ(out.caller_tier, 1);
    EXPECT_EQ(out.file_ratio, 5u);
    // What was downloaded beyond the free amount: 1500 - 100 = 1400. The upload below is scaled up
    // by the 20 percent: 200 * 100 / 20 = 1000.
    EXPECT_EQ(out.relative_download, 1400u);
    EXPECT_EQ(out.relative_upload, 1000u);
    EXPECT_FALSE(out.within_kb_ratio);
    // 1400 - 1000 = 400 Kbytes too many. At 20 percent the caller makes up for them with 400 * 20
    // / 100 = 80 Kbytes of uploads.
    EXPECT_EQ(out.kb_over, 400u);
    EXPECT_EQ(out.kb_to_upload, 80u);
    EXPECT_FALSE(out.within_file_ratio);
    // 4 files up at a ratio of 5 allow 20 down, and 30 - 20 = 10 are too many. Another 10 / 5 = 2
    // uploads would cover them.
    EXPECT_EQ(out.files_over, 10u);
    EXPECT_EQ(out.files_to_upload, 2u);
    EXPECT_EQ(ini.calls, 10) << "every key is looked up once";
    // A preview decides on the lowering and leaves the caller's record as it was.
    EXPECT_EQ(records.user, records.OriginalUser());
}

TEST_F(LoadedModule, PreviewsEachOutcomeWithItsReason) {
    const struct {
        const char* label;
        TestCaller caller;
        bool withSettings;
        // The reason has a meaning of its own for TOLVANE_OUTCOME_NO_RATIO; the other outcomes are
        // expected to give TOLVANE_NO_RATIO_NONE.
        std::int32_t outcome, noRatio;
    } cases[] = {
        {"raise", {"A", 19, 0, 0, 0, 0}, true, TOLVANE_OUTCOME_RAISE, TOLVANE_NO_RATIO_NONE},
        {"keep", {"A", 20, 0, 0, 0, 0}, true, TOLVANE_OUTCOME_KEEP, TOLVANE_NO_RATIO_NONE},
        {"no limits row", {"A", 77, 0, 0, 0, 0}, true, TOLVANE_OUTCOME_NO_RATIO,
         TOLVANE_NO_RATIO_NO_LIMIT_ROW},
        {"ratio 0", {"A", 5, 0, 0, 0, 0}, true, TOLVANE_OUTCOME_NO_RATIO,
         TOLVANE_NO_RATIO_ZERO_PERCENT},
        {"no TOLVANE.INI", {"A", 19, 0, 0, 0, 0}, false, TOLVANE_OUTCOME_NO_SETTINGS,
         TOLVANE_NO_RATIO_NONE},
    };
    std::vector<TestLimitRow> rows = kLimits;
    // Adds a level with 0 percent. It stands after level 29, so the rows are out of order, and the
    // expected zero-percent reason shows that the row is found all the same.
    rows.push_back({5, 10, 0, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestRecords records(c.caller, rows);
        TolvaneHostData block = BlockOf(records);
        IniLookup ini{kIni};
        TolvanePreview out{};
        out.size = sizeof out;
        // A null lookup is how a host says that there is no TOLVANE.INI. The context is still
        // passed and then has no use.
        ASSERT_EQ(previewEntry(&block, 0, c.withSettings ? &IniLookup::Lookup : nullptr, &ini, &out),
                  TOLVANE_OK);
        EXPECT_EQ(out.outcome, c.outcome);
        EXPECT_EQ(out.no_ratio, c.noRatio);
        EXPECT_FALSE(out.adjusts_minutes);
    }
}

TEST_F(LoadedModule, PreviewRefusesWhatItCannotFillAndKeepsALargerStructsTail) {
    TestRecords records(kExampleCaller, kLimits);
    TolvaneHostData block = BlockOf(records);
    IniLookup ini{kIni};

    // Stands for a caller built with a newer header: the known struct comes first and one more
    // field follows, with a size that covers both.
    struct Later {
        TolvanePreview v1;
        std::uint32_t laterField;
    } later{};
    later.v1.size = sizeof later;
    later.laterField = 0xA5A5A5A5u;
    EXPECT_EQ(previewEntry(&block, 45, &IniLookup::Lookup, &ini, &later.v1), TOLVANE_OK);
    // The module fills the fields but leaves the size as the caller wrote it, and does not put its
    // own there.
    EXPECT_EQ(later.v1.size, sizeof later);
    EXPECT_EQ(later.v1.outcome, TOLVANE_OUTCOME_LOWER);
    EXPECT_EQ(later.laterField, 0xA5A5A5A5u) << "a field this module does not know is the host's";

    TolvanePreview out{};
    out.size = TOLVANE_PREVIEW_V1_SIZE - 1;
    EXPECT_EQ(previewEntry(&block, 45, &IniLookup::Lookup, &ini, &out), TOLVANE_ERROR_PREVIEW_TOO_SMALL);
    // The struct began as zeros, so a 0 here shows that the refusal came before anything was
    // filled in.
    EXPECT_EQ(out.outcome, 0);
    out.size = sizeof out;
    EXPECT_EQ(previewEntry(nullptr, 45, &IniLookup::Lookup, &ini, &out), TOLVANE_ERROR_NO_TABLE);
    EXPECT_EQ(previewEntry(&block, 45, &IniLookup::Lookup, &ini, nullptr), TOLVANE_ERROR_NO_TABLE);
    TolvaneHostData shortUser = block;
    shortUser.current_user_size = TOLVANE_USER_RECORD_MIN_SIZE - 1;
    EXPECT_EQ(previewEntry(&shortUser, 45, &IniLookup::Lookup, &ini, &out), TOLVANE_ERROR_USER_RECORD_TOO_SMALL);
    EXPECT_EQ(out.outcome, 0);
}

// The report of a run is what the run did, call for call as tolvane_run,
// and says so in the preview's terms: the decision a preview of the same
// caller gives is the one the run applied.
TEST_F(LoadedModule, ReportsWhatTheRunDidAsItsPreviewForesawIt) {
    // The cases reach the outcomes by different ways. In the third, 30 files against 4 * 5 = 20
    // allowed are too many while the Kbytes are within the ratio. In the fourth, 9000 - 200 = 8800
    // Kbytes stand against no uploads, but level 29 is already one below the tier at 30, so the
    // caller is kept.
    const struct {
        const char* label;
        TestCaller caller;
        bool withIni;
    } cases[] = {
        {"both exceeded: lowered, minutes adjusted", kExampleCaller, true},
        {"raised", kCallerRaised, true},
        {"files exceeded", {"A", 20, 30, 100, 4, 1000}, true},
        {"exceeded one below a tier: kept", {"A", 29, 0, 9000, 0, 0}, true},
        {"kept", {"A", 20, 0, 0, 0, 0}, true},
        {"no limits row", {"A", 77, 0, 0, 0, 0}, true},
        {"ratio 0", {"A", 5, 0, 0, 0, 0}, true},
        {"no TOLVANE.INI", kExampleCaller, false},
    };
    std::vector<TestLimitRow> rows = kLimits;
    rows.push_back({5, 10, 0, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryHost plain;
        // The same 45 minutes go to both hosts and to the preview. The minutes to adjust are
        // worked out from them, so a different figure in one place would make the results differ.
        plain.minutesLeft = 45;
        TestRecords plainRecords(c.caller, rows);
        PutExampleFiles(plain, plainRecords, c.withIni ? kIni : nullptr);
        TolvaneServices plainTable = TableOver(plain);
        TolvaneHostData plainBlock = BlockOf(plainRecords);
        ASSERT_EQ(RunWith(&plainTable, &plainBlock), TOLVANE_OK);

        MemoryHost host;
        host.minutesLeft = 45;
        TestRecords records(c.caller, rows);
        PutExampleFiles(host, records, c.withIni ? kIni : nullptr);
        TolvaneServices table = TableOver(host);
        TolvaneHostData block = BlockOf(records);
        IniLookup ini{kIni};
        TolvanePreview foreseen{};
        foreseen.size = sizeof foreseen;
        // Asked before the run, because a run may change the level in the very record that the
        // preview reads.
        ASSERT_EQ(previewEntry(&block, 45, c.withIni ? &IniLookup::Lookup : nullptr, &ini, &foreseen), TOLVANE_OK);
        TolvaneRunReport report{};
        report.size = sizeof report;
        char word[] = "TOLVANE";
        char* words[] = {word, nullptr};
        ASSERT_EQ(runAndReport(&table, &block, 1, words, &report), TOLVANE_OK);

        // Asking for a report must not change the run: the calls and the user record equal those
        // of tolvane_run on an equal host.
        EXPECT_EQ(host.Calls(), plain.Calls());
        EXPECT_EQ(records.user, plainRecords.user);
        EXPECT_EQ(report.size, sizeof report);
        EXPECT_EQ(report.version, TOLVANE_RUN_REPORT_V1);
        EXPECT_EQ(report.outcome, foreseen.outcome);
        EXPECT_EQ(report.no_ratio, foreseen.no_ratio);
        // The level the caller came with, while the record itself may hold the new one by now.
        EXPECT_EQ(report.security_level, c.caller.level);
        EXPECT_EQ(report.new_level, foreseen.new_level);
        EXPECT_EQ(report.change_tier, foreseen.change_tier);
        EXPECT_EQ(report.adjusts_minutes, foreseen.adjusts_minutes);
        EXPECT_EQ(report.minutes_change, foreseen.minutes_change);
        EXPECT_EQ(report.within_kb_ratio, foreseen.within_kb_ratio);
        EXPECT_EQ(report.within_file_ratio, foreseen.within_file_ratio);
        // The new level is compared with the record just for the outcomes that write it. Otherwise
        // the record has to keep the caller's own level.
        if (report.outcome == TOLVANE_OUTCOME_RAISE || report.outcome == TOLVANE_OUTCOME_LOWER) {
            EXPECT_EQ(report.new_level, records.LevelNow());
        } else {
            EXPECT_EQ(records.LevelNow(), c.caller.level);
        }
        const std::vector<testing::Call> adjusted = host.CallsTo("AdjustMinutes");
        ASSERT_EQ(adjusted.size(), report.adjusts_minutes ? 1u : 0u);
        if (!adjusted.empty()) {
            // The host records arguments as text, hence the conversion. For the example caller it
            // is "17", from 60 - 45 + 2.
            EXPECT_EQ(adjusted[0].args.at(0), std::to_string(report.minutes_change));
        }
    }
}

TEST_F(LoadedModule, RunReportRefusesWhatItCannotFillAndKeepsALargerStructsTail) {
    TestRecords records(kExampleCaller, kLimits);
    char word[] = "TOLVANE";
    char* words[] = {word, nullptr};
    {
        MemoryHost host;
        PutExampleFiles(host, records, kIni);
        TolvaneServices table = TableOver(host);
        TolvaneHostData block = BlockOf(records);
        EXPECT_EQ(runAndReport(&table, &block, 1, words, nullptr), TOLVANE_ERROR_NO_TABLE);
        TolvaneRunReport tooSmall{};
        tooSmall.size = TOLVANE_RUN_REPORT_V1_SIZE - 1;
        EXPECT_EQ(runAndReport(&table, &block, 1, words, &tooSmall), TOLVANE_ERROR_REPORT_TOO_SMALL);
        // The report began as zeros and has to stay so after a refusal, as does the version of the
        // unused report below.
        EXPECT_EQ(tooSmall.outcome, 0);
        TolvaneRunReport unused{};
        unused.size = sizeof unused;
        EXPECT_EQ(runAndReport(nullptr, &block, 1, words, &unused), TOLVANE_ERROR_NO_TABLE);
        EXPECT_EQ(unused.version, 0u);
        EXPECT_TRUE(host.Calls().empty()) << "no run starts on what is refused";
        EXPECT_EQ(records.user, records.OriginalUser());
    }
    // The accepted run gets a new host but the same records. The refusals above left these as they
    // were, so the caller still stands at level 20 and can be lowered.
    MemoryHost host;
    PutExampleFiles(host, records, kIni);
    TolvaneServices table = TableOver(host);
    TolvaneHostData block = BlockOf(records);
    struct Later {
        TolvaneRunReport v1;
        std::uint32_t laterField;
    } later{};
    later.v1.size = sizeof later;
    later.laterField = 0xA5A5A5A5u;
    EXPECT_EQ(runAndReport(&table, &block, 1, words, &later.v1), TOLVANE_OK);
    EXPECT_EQ(later.v1.size, sizeof later);
    EXPECT_EQ(later.v1.outcome, TOLVANE_OUTCOME_LOWER);
    EXPECT_EQ(later.laterField, 0xA5A5A5A5u) << "a field this module does not know is the host's";
}

// Previews need no table and keep nothing, so 8 threads preview at once,
// each its own callers, and each preview is the one the caller gets alone.
TEST_F(LoadedModule, PreviewsFromManyThreadsAtOnce) {
    const std::vector<TestCaller> callers = {kExampleCaller, kCallerRaised,
                                             TestCaller{"Cleo Kbytes", 29, 2, 1500, 4, 200},
                                             TestCaller{"Nobody", 77, 0, 0, 0, 0}};
    // Builds its own records, block and lookup, so the threads can call it at the same time
    // without sharing anything that changes.
    const auto preview = [this](const TestCaller& caller, std::int16_t minutes) {
        TestRecords records(caller, kLimits);
        TolvaneHostData block = BlockOf(records);
        IniLookup ini{kIni};
        TolvanePreview out{};
        out.size = sizeof out;
        // Has to be an EXPECT: the lambda returns a value, and an ASSERT would leave it with a
        // bare return, which does not compile.
        EXPECT_EQ(previewEntry(&block, minutes, &IniLookup::Lookup, &ini, &out), TOLVANE_OK);
        return out;
    };
    const auto same = [](const TolvanePreview& a, const TolvanePreview& b) {
        // Compares the whole struct as bytes, so a field added to it later is covered without a
        // change here.
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    std::vector<TolvanePreview> alone;
    for (const TestCaller& caller : callers) alone.push_back(preview(caller, 45));
    // Makes sure the callers really lead to different previews, so that one handed to the wrong
    // thread would be seen.
    ASSERT_EQ(alone[0].outcome, TOLVANE_OUTCOME_LOWER);
    ASSERT_EQ(alone[1].outcome, TOLVANE_OUTCOME_RAISE);

    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // One counter per thread, read after the joins, so the threads need no lock.
    std::vector<int> differences(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 100; ++i) {
                // The 4 callers take turns, shifted by the thread number, so threads next to each
                // other preview different callers and each caller comes up 25 times in a thread.
                const std::size_t which = static_cast<std::size_t>(i + t) % callers.size();
                if (!same(preview(callers[which], 45), alone[which])) ++differences[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differences[t], 0) << "thread " << t;
}

// A null ini stands for a host without TOLVANE.INI: no lookup is passed, and the module still
// hands out settings. The unique_ptr calls the module's own free function, so it must end before
// the fixture unloads the module; a local in a test body does.
std::unique_ptr<TolvanePreviewSettings, TolvaneFreePreviewSettingsFn> LoadedModule::ReadSettings(IniLookup* ini) {
    TolvanePreviewSettings* settings = nullptr;
    // Checks with EXPECT because the function returns a value and can't be left by an ASSERT. If
    // the call fails the pointer stays null, and a unique_ptr does not call its deleter on null.
    EXPECT_EQ(readPreviewSettings(ini != nullptr ? &IniLookup::Lookup : nullptr, ini, &settings), TOLVANE_OK);
    EXPECT_NE(settings, nullptr);
    return {settings, freePreviewSettings};
}

bool SamePreview(const TolvanePreview& a, const TolvanePreview& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Settings read once give every caller the preview the lookup gives: the
// same bytes, for each outcome, with and without TOLVANE.INI, while the
// lookup is asked each key once in all.
TEST_F(LoadedModule, PreviewsWithSettingsReadOnceAsWithTheLookup) {
    const std::vector<TestCaller> callers = {kExampleCaller, kCallerRaised,
                                             TestCaller{"Cleo Kbytes", 29, 2, 1500, 4, 200},
                                             TestCaller{"Tens", 20, 3, 90000, 10, 5000},
                                             TestCaller{"Nobody", 77, 0, 0, 0, 0},
                                             TestCaller{"Zero", 5, 0, 0, 0, 0}};
    // Level 5 with 0 percent gives the caller "Zero" a row, so this caller and "Nobody", who has
    // none, reach the same outcome in two ways.
    std::vector<TestLimitRow> rows = kLimits;
    rows.push_back({5, 10, 0, 0});
    for (const bool withIni : {true, false}) {
        SCOPED_TRACE(withIni ? "TOLVANE.INI" : "no TOLVANE.INI");
        IniLookup once{kIni};
        const auto settings = ReadSettings(withIni ? &once : nullptr);
        EXPECT_EQ(once.calls, withIni ? 10 : 0);
        std::set<std::int32_t> outcomes;
        for (const TestCaller& caller : callers) {
            // A caller already over time, an ordinary one and the largest value of the type. By
            // the 60 - minutes + 2 of the example, these lead to changes of 67, 17 and -32705.
            for (const std::int16_t minutes : {std::int16_t{-5}, std::int16_t{45}, std::int16_t{32767}}) {
                SCOPED_TRACE(caller.name + " with " + std::to_string(minutes) + " minutes");
                TestRecords records(caller, rows);
                TolvaneHostData block = BlockOf(records);
                // A lookup of its own for the ordinary preview, so that the count in `once` shows
                // the reading of the settings alone.
                IniLookup each{kIni};
                TolvanePreview expected{}, got{};
                // Both structs start from zeros and carry the same size, since the size is part of
                // the bytes compared.
                expected.size = got.size = sizeof got;
                ASSERT_EQ(previewEntry(&block, minutes, withIni ? &IniLookup::Lookup : nullptr, &each, &expected),
                          TOLVANE_OK);
                ASSERT_EQ(previewWithSettings(&block, minutes, settings.get(), &got), TOLVANE_OK);
                EXPECT_TRUE(SamePreview(got, expected));
                EXPECT_EQ(records.user, records.OriginalUser());
                outcomes.insert(got.outcome);
            }
        }
        EXPECT_EQ(once.calls, withIni ? 10 : 0) << "a preview asked the lookup again";
        // With settings the callers reach four outcomes: lower, raise, keep and no ratio. Without
        // them the single outcome is that of missing settings, even for the callers whose level
        // has no usable row.
        EXPECT_EQ(outcomes.size(), withIni ? 4u : 1u);
    }
}

TEST_F(LoadedModule, PreviewWithSettingsRefusesWhatTolvanePreviewRefuses) {
    TestRecords records(kExampleCaller, kLimits);
    TolvaneHostData block = BlockOf(records);
    IniLookup ini{kIni};
    // With no place to put the settings the call is refused, so there is nothing to free
    // afterwards.
    EXPECT_EQ(readPreviewSettings(&IniLookup::Lookup, &ini, nullptr), TOLVANE_ERROR_NO_TABLE);
    const auto settings = ReadSettings(&ini);

    TolvanePreview out{};
    out.size = TOLVANE_PREVIEW_V1_SIZE - 1;
    EXPECT_EQ(previewWithSettings(&block, 45, settings.get(), &out), TOLVANE_ERROR_PREVIEW_TOO_SMALL);
    out.size = sizeof out;
    EXPECT_EQ(previewWithSettings(&block, 45, nullptr, &out), TOLVANE_ERROR_NO_TABLE);
    EXPECT_EQ(previewWithSettings(nullptr, 45, settings.get(), &out), TOLVANE_ERROR_NO_TABLE);
    EXPECT_EQ(previewWithSettings(&block, 45, settings.get(), nullptr), TOLVANE_ERROR_NO_TABLE);
    TolvaneHostData shortUser = block;
    shortUser.current_user_size = TOLVANE_USER_RECORD_MIN_SIZE - 1;
    EXPECT_EQ(previewWithSettings(&shortUser, 45, settings.get(), &out), TOLVANE_ERROR_USER_RECORD_TOO_SMALL);
    // The same struct went through the refusals above that had one to fill, so a 0 here speaks for
    // all of them.
    EXPECT_EQ(out.outcome, 0) << "a refused preview filled its struct";
    // Freeing null has to do nothing, as with free() in C. A crash would be the failure, so there
    // is no value to check.
    freePreviewSettings(nullptr);
}

// One reading of the settings serves previews on 8 threads at once.
TEST_F(LoadedModule, SharesSettingsReadOnceAcrossThreads) {
    const std::vector<TestCaller> callers = {kExampleCaller, kCallerRaised, TestCaller{"Nobody", 77, 0, 0, 0, 0}};
    IniLookup ini{kIni};
    // Read on this thread before the others start, and freed at the end of the test, after the
    // joins. The threads only borrow the pointer.
    const auto settings = ReadSettings(&ini);
    // Has its own records, block and result, so the settings are the one thing that the module
    // gets from several threads at once.
    const auto preview = [&](const TestCaller& caller) {
        TestRecords records(caller, kLimits);
        TolvaneHostData block = BlockOf(records);
        TolvanePreview out{};
        out.size = sizeof out;
        EXPECT_EQ(previewWithSettings(&block, 45, settings.get(), &out), TOLVANE_OK);
        return out;
    };
    std::vector<TolvanePreview> alone;
    for (const TestCaller& caller : callers) alone.push_back(preview(caller));

    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<int> differences(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 100; ++i) {
                // The 3 callers take turns, shifted by the thread number, so lowering, raising and
                // no ratio are worked out side by side from the same settings.
                const std::size_t which = static_cast<std::size_t>(i + t) % callers.size();
                if (!SamePreview(preview(callers[which]), alone[which])) ++differences[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differences[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tolvane
