// A whole module run on the in-memory host, from arbitrary record bytes,
// limits rows, settings, templates and failure switches. Whatever they are,
// the run returns 0, changes no byte of the records but the caller's level,
// gives back every stream, handle and block, posts at most one message and
// calls nothing after ExitModule.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/services/record_views.h"
#include "memory_host.h"
#include "test_records.h"

namespace {

using tolvane::testing::MemoryHost;
using tolvane::testing::TestRecords;

void Check(bool holds) {
    if (!holds) std::abort();
}

void FillBytes(FuzzedDataProvider& input, std::vector<std::uint8_t>& block) {
    const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(block.size());
    std::copy(bytes.begin(), bytes.end(), block.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    MemoryHost host;
    host.failCreateFile = input.ConsumeBool();
    host.failOpenForReading = input.ConsumeBool();
    host.failOpenForWriting = input.ConsumeBool();
    host.failAllocate = input.ConsumeBool();
    host.failWrite = input.ConsumeBool();
    host.minutesLeft = input.ConsumeIntegral<std::int16_t>();
    const bool withIni = input.ConsumeProbability<double>() < 0.9;
    const bool withUp = input.ConsumeBool();
    const bool withDown = input.ConsumeBool();
    const bool withWord = input.ConsumeBool();
    const std::size_t rows = input.ConsumeIntegralInRange<std::size_t>(0, 12);

    TestRecords records({}, std::vector<tolvane::testing::TestLimitRow>(rows));
    FillBytes(input, records.user);
    FillBytes(input, records.limits);
    const std::string ini = input.ConsumeRandomLengthString(600);
    const std::string up = input.ConsumeRandomLengthString(9000);
    const std::string down = input.ConsumeRandomLengthString(9000);
    if (withIni) tolvane::testing::PutIni(host, records, ini);
    if (withUp) host.PutFile(records.TemplatePath("ratio.up"), up);
    if (withDown) host.PutFile(records.TemplatePath("ratio.dwn"), down);

    const std::vector<std::uint8_t> userBefore = records.user;
    const std::vector<std::uint8_t> limitsBefore = records.limits;
    const std::vector<std::uint8_t> configBefore = records.config;
    std::vector<std::string> words = {"TOLVANE"};
    if (withWord) words.push_back(input.ConsumeRandomLengthString(20));

    Check(tolvane::testing::RunModule(host, records, words) == 0);

    const std::size_t level = tolvane::user_field::kSecurityLevel;
    for (std::size_t i = 0; i < userBefore.size(); ++i)
        if (i != level && i != level + 1) Check(records.user[i] == userBefore[i]);
    Check(records.limits == limitsBefore);
    Check(records.config == configBefore);

    Check(host.OpenStreamCount() == 0 && host.OpenHandleCount() == 0 && host.OutstandingBlocks() == 0);
    Check(host.Misuses().empty());
    Check(host.Posted().size() <= 1);
    // Each level change is announced once and followed by its host action.
    const bool levelChanged = records.user[level] != userBefore[level] || records.user[level + 1] != userBefore[level + 1];
    Check(host.CountOf("RunHostAction") == host.Posted().size());
    Check(levelChanged == (host.Posted().size() == 1));

    const auto& calls = host.Calls();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].op == "ExitModule") Check(i + 1 == calls.size());
    return 0;
}
