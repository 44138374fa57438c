/*
 * Picks the storage behind a BBS: PostgreSQL when the choice carries a connection text, otherwise
 * the SQLite file named by the layout. Opening, creating and describing each make the same test,
 * so they agree on which database is meant.
 */
#include "userbase_open/user_base_store.h"

#include "userbase_postgres/pg_connection.h"
#include "userbase_postgres/pg_user_base.h"
#include "userbase_sqlite/bbs_db.h"

namespace tolvane::storage {

std::unique_ptr<bbs::UserBase> OpenUserBase(const bbs::BbsLayout& layout, const bbs::DatabaseChoice& choice,
                                            bbs::UserBase::Access access, bbs::UserBase::BusyNotice busyNotice) {
    if (choice.postgres) return postgres::PgUserBase::Open(*choice.postgres, access);
    return std::make_unique<bbs::BbsDatabase>(bbs::BbsDatabase::Open(layout.Database(), access, busyNotice));
}

// The result tells whether the base was made and filled by this call; the SQLite path gives true
// whenever it returns.
bool CreateUserBase(const bbs::BbsLayout& layout, const bbs::DatabaseChoice& choice,
                    const std::function<void(bbs::UserBase&)>& fill) {
    if (choice.postgres) return postgres::PgUserBase::Initialize(*choice.postgres, fill);
    bbs::BbsDatabase database = bbs::BbsDatabase::Create(layout.Database());
    fill(database);
    return true;
}

std::string DescribeUserBase(const bbs::BbsLayout& layout, const bbs::DatabaseChoice& choice) {
    return choice.postgres ? postgres::DescribeConnection(*choice.postgres) : layout.Database().string();
}

}  // namespace tolvane::storage
