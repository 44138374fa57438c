#include "host/userbase_postgres/libpq_library.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "host/base/lazy_library.h"

namespace tolvane::host::userbase_postgres {
namespace {

// The soname of Debian's libpq5, the library libpq-dev builds against.
constexpr base::LibraryNames kLibPq = {"libpq.so.5", "libpq.so.5", "cannot use PostgreSQL"};

void FindLibPqFunctions(const base::OpenedLibrary& library, LibPq& pq) {
    library.Find("PQconninfoParse", pq.conninfoParse);
    library.Find("PQconninfoFree", pq.conninfoFree);
    library.Find("PQfreemem", pq.freemem);
    library.Find("PQconnectStartParams", pq.connectStartParams);
    library.Find("PQconnectPoll", pq.connectPoll);
    library.Find("PQstatus", pq.status);
    library.Find("PQerrorMessage", pq.errorMessage);
    library.Find("PQfinish", pq.finish);
    library.Find("PQsetNoticeProcessor", pq.setNoticeProcessor);
    library.Find("PQexecParams", pq.execParams);
    library.Find("PQresultStatus", pq.resultStatus);
    library.Find("PQresultErrorField", pq.resultErrorField);
    library.Find("PQresultErrorMessage", pq.resultErrorMessage);
    library.Find("PQclear", pq.clear);
    library.Find("PQntuples", pq.ntuples);
    library.Find("PQgetisnull", pq.getisnull);
    library.Find("PQgetvalue", pq.getvalue);
    library.Find("PQgetlength", pq.getlength);
    library.Find("PQnfields", pq.nfields);
    library.Find("PQftype", pq.ftype);
    library.Find("PQcmdTuples", pq.cmdTuples);
    library.Find("PQunescapeBytea", pq.unescapeBytea);
    library.Find("PQgetCopyData", pq.getCopyData);
    library.Find("PQgetResult", pq.getResult);
    library.Find("PQsendQuery", pq.sendQuery);
    library.Find("PQsendQueryParams", pq.sendQueryParams);
    library.Find("PQisBusy", pq.isBusy);
    library.Find("PQconsumeInput", pq.consumeInput);
    library.Find("PQsocket", pq.socket);
    library.Find("PQsetnonblocking", pq.setnonblocking);
    library.Find("PQflush", pq.flush);
}

bool OtherThreadsRun() {
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error || std::distance(tasks, std::filesystem::directory_iterator()) != 1;
}

// GnuTLS comes with libpq (through libldap), which never uses it, and starts
// itself as it is loaded unless the environment says not to: 0.9 million
// instructions of a run. The variable is set for the load alone, so that the
// action hooks get the environment as it was, and only while no other thread
// may be reading the environment. libldap starts GnuTLS itself before it
// uses it.
class GnuTlsStartSkipped {
public:
    GnuTlsStartSkipped() : set_(std::getenv(kVariable) == nullptr && !OtherThreadsRun()) {
        if (set_) ::setenv(kVariable, "1", 0);
    }
    ~GnuTlsStartSkipped() {
        if (set_) ::unsetenv(kVariable);
    }
    GnuTlsStartSkipped(const GnuTlsStartSkipped&) = delete;
    GnuTlsStartSkipped& operator=(const GnuTlsStartSkipped&) = delete;

private:
    static constexpr const char* kVariable = "GNUTLS_NO_IMPLICIT_INIT";
    bool set_;
};

}  // namespace

const LibPq& Pq() {
    static std::atomic<const LibPq*> loaded{nullptr};
    if (const LibPq* pq = loaded.load(std::memory_order_acquire)) return *pq;
    const GnuTlsStartSkipped skipped;
    const LibPq& pq = base::LoadOnce(kLibPq, FindLibPqFunctions);
    loaded.store(&pq, std::memory_order_release);
    return pq;
}

}  // namespace tolvane::host::userbase_postgres
