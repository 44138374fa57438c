// The libraries the program opens at their first use: the table of entry
// points is filled once, and each failure is one line that names it.
#include <gtest/gtest.h>

#include <string>

#include "host/base/host_error.h"
#include "host/base/lazy_library.h"

namespace {

using tolvane::host::HostError;
using tolvane::host::base::LibraryNames;
using tolvane::host::base::LoadOnce;
using tolvane::host::base::OpenedLibrary;

// Exercises LoadOnce and OpenedLibrary against the C math library and against a library name that
// does not exist. The two load functions each raise a global counter, which lets a test tell a
// table that was kept from one that was filled again. FailureOf turns a thrown HostError into
// text, so the wording of a failure can be compared like any other value.
constexpr LibraryNames kLibm = {"libm.so.6", "libm", "cannot count"};

// The message of what `load` throws, or "" when it throws nothing.
template <typename Load>
std::string FailureOf(Load load) {
    try {
        load();
    } catch (const HostError& error) {
        // Only HostError is turned into text; an exception of another type passes through and
        // fails the test.
        return error.what();
    }
    return "";
}

struct Cosine {
    double (*cos)(double) = nullptr;
};
int cosineLoads = 0;
void FindCosine(const OpenedLibrary& library, Cosine& table) {
    ++cosineLoads;
    library.Find("cos", table.cos);
}

TEST(LazyLibraryTest, FillsItsTableOnceAndKeepsIt) {
    const Cosine& first = LoadOnce(kLibm, FindCosine);
    const Cosine& second = LoadOnce(kLibm, FindCosine);
    // Equal addresses prove that both calls return the same table, not a second one with equal
    // contents.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(cosineLoads, 1);
    ASSERT_NE(first.cos, nullptr);
    EXPECT_EQ(first.cos(0.0), 1.0);
}

struct Missing {
    void (*missing)() = nullptr;
};
int missingLoads = 0;
void FindMissing(const OpenedLibrary& library, Missing& table) {
    // Counted before the lookup, which throws, so a failed attempt is counted too.
    ++missingLoads;
    library.Find("tolvane_no_such_function", table.missing);
}

TEST(LazyLibraryTest, EachFailureIsOneLineAndALaterUseTriesAgain) {
    EXPECT_EQ(FailureOf([] { LoadOnce(kLibm, FindMissing); }),
              "cannot count: no tolvane_no_such_function in libm");
    EXPECT_EQ(FailureOf([] { LoadOnce(kLibm, FindMissing); }),
              "cannot count: no tolvane_no_such_function in libm");
    EXPECT_EQ(missingLoads, 2) << "a failed load was kept";

    const std::string absent = FailureOf([] { OpenedLibrary({"libtolvane-absent.so.0", "absent", "cannot count"}); });
    EXPECT_TRUE(absent.starts_with("cannot count: ")) << absent;
    EXPECT_NE(absent.find("libtolvane-absent.so.0"), std::string::npos) << absent;
    EXPECT_EQ(absent.find('\n'), std::string::npos) << absent;
}

}  // namespace
