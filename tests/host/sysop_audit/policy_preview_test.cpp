// The audit's answers to a module that asks for its settings at every
// preview: each key gets the value its own text names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/sysop_audit/policy_preview.h"

namespace {

constexpr int kKeys = 40;  // more than any few the module asks for

std::vector<std::string> answers;

// A module that writes each key into the same buffer before asking for it,
// in a case of its own, as a module is free to do.
int AskManyKeys(const TolvaneHostData*, std::int16_t, TolvaneSettingLookup lookup, void* context, TolvanePreview*) {
    char key[16];
    for (int i = 0; i < kKeys; ++i) {
        std::snprintf(key, sizeof key, i % 2 ? "KEY%d" : "key%d", i);
        char value[32] = "";
        answers.push_back(lookup(context, key, value, sizeof value) ? value : "(none)");
    }
    return TOLVANE_OK;
}

TEST(PolicyPreview, AnswersEachKeyByItsTextAtEveryPreview) {
    std::string ini = "; every key but the last\n";
    std::vector<std::string> expected;
    for (int i = 0; i < kKeys; ++i) {
        if (i + 1 < kKeys) ini += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
        expected.push_back(i + 1 < kKeys ? "value " + std::to_string(i) : "(none)");
    }
    tolvane::host::sysop_audit::PolicyPreview policy(&AskManyKeys, std::nullopt, ini, {{20, 60, 100, 20}}, {"/p/", "/s/", "/m/"});
    for (int preview = 0; preview < 3; ++preview) {
        answers.clear();
        policy.Preview({.name = "Erik", .securityLevel = 20}, 60);
        EXPECT_EQ(answers, expected) << "preview " << preview;
    }
}

}  // namespace
