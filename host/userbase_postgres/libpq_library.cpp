#include "host/userbase_postgres/libpq_library.h"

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

}  // namespace

const LibPq& Pq() { return base::LoadOnce(kLibPq, FindLibPqFunctions); }

}  // namespace tolvane::host::userbase_postgres
