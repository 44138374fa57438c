/*
 * Loads the PostgreSQL client library at run time and gathers its functions in one table of
 * pointers. Pq hands out that table; its first call runs Load, which opens the library and has
 * Find fill in each pointer. A missing library or a single missing function ends in a HostError,
 * so a table that exists is complete.
 */
#include "postgres/libpq_library.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "host_error.h"

namespace tolvane::postgres {
namespace {

// The soname of Debian's libpq5, the library libpq-dev builds against.
constexpr const char* kSoname = "libpq.so.5";

// The pointer's type comes from the table's field, so the name passed must be that of a function
// with the same signature; nothing checks this. The address is copied as bytes because C++ does
// not guarantee a cast from an object pointer to a function pointer.
template <typename Function>
void Find(void* library, const char* name, Function& function) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) throw HostError(std::string("cannot use PostgreSQL: no ") + name + " in " + kSoname);
    std::memcpy(&function, &symbol, sizeof function);
}

LibPq Load() {
    void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw HostError(std::string("cannot use PostgreSQL: ") + ::dlerror());
    LibPq pq;
    Find(library, "PQconninfoParse", pq.conninfoParse);
    Find(library, "PQconninfoFree", pq.conninfoFree);
    Find(library, "PQfreemem", pq.freemem);
    Find(library, "PQconnectdbParams", pq.connectdbParams);
    Find(library, "PQstatus", pq.status);
    Find(library, "PQerrorMessage", pq.errorMessage);
    Find(library, "PQfinish", pq.finish);
    Find(library, "PQsetNoticeProcessor", pq.setNoticeProcessor);
    Find(library, "PQexec", pq.exec);
    Find(library, "PQexecParams", pq.execParams);
    Find(library, "PQresultStatus", pq.resultStatus);
    Find(library, "PQresultErrorField", pq.resultErrorField);
    Find(library, "PQresultErrorMessage", pq.resultErrorMessage);
    Find(library, "PQclear", pq.clear);
    Find(library, "PQntuples", pq.ntuples);
    Find(library, "PQgetisnull", pq.getisnull);
    Find(library, "PQgetvalue", pq.getvalue);
    Find(library, "PQgetlength", pq.getlength);
    Find(library, "PQcmdTuples", pq.cmdTuples);
    Find(library, "PQunescapeBytea", pq.unescapeBytea);
    Find(library, "PQgetCopyData", pq.getCopyData);
    Find(library, "PQgetResult", pq.getResult);
    return pq;
}

}  // namespace

// The static is initialised once, even when several threads call at the same moment. If Load
// throws, it stays uninitialised and the next call tries again.
const LibPq& Pq() {
    // Kept loaded for the rest of the process, like a linked library.
    static const LibPq loaded = Load();
    return loaded;
}

}  // namespace tolvane::postgres
