// A shared library that the program opens at its first use instead of
// linking it, so that a run that never needs it never pays for loading it
// and the libraries it brings. Its entry points are kept in a table of
// function pointers, filled once and kept for the rest of the process, as a
// linked library's would be.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "host/base/host_error.h"

namespace tolvane::host::base {

// How a library is opened and named in the lines of its failures:
// "FAILURE: dlerror's message" when it cannot be opened, "FAILURE: no
// SYMBOL in SHOWN_AS" when it lacks an entry point.
struct LibraryNames {
    const char* soname;
    const char* shownAs;
    const char* failure;
};

// A library opened for finding its entry points; never closed.
class OpenedLibrary {
public:
    // Throws HostError when the library cannot be opened. The calls its
    // libraries make among themselves are bound as they are first made, as
    // a linked library's are: bound at once, those of libpq's twenty-odd
    // libraries that allow it cost 1.8 million instructions of a run. Our
    // own entry points are still all found at the load, by Find.
    explicit OpenedLibrary(const LibraryNames& names)
        : names_(names), handle_(::dlopen(names.soname, RTLD_LAZY | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw HostError(std::string(names_.failure) + ": " + ::dlerror());
    }

    // Sets `function` to the entry point `name`; throws HostError when
    // there is none.
    template <typename Function>
    void Find(const char* name, Function& function) const {
        void* symbol = ::dlsym(handle_, name);
        if (symbol == nullptr)
            throw HostError(std::string(names_.failure) + ": no " + name + " in " + names_.shownAs);
        std::memcpy(&function, &symbol, sizeof function);
    }

private:
    LibraryNames names_;
    void* handle_;
};

// The table of entry points that `findAll` fills from the library, made at
// the first call and then handed out as it is. A load that fails throws
// HostError and is made afresh at the next call. Each table type belongs to
// one library.
template <typename Table>
const Table& LoadOnce(const LibraryNames& names, void (*findAll)(const OpenedLibrary&, Table&)) {
    static const Table loaded = [&] {
        const OpenedLibrary library(names);
        Table table;
        findAll(library, table);
        return table;
    }();
    return loaded;
}

}  // namespace tolvane::host::base
