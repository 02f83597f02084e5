// The SQLite engine's side of the page's reads (page_reads.cpp): one read transaction.
#include "server/store/page_reads.hpp"
#include "server/store/sqlite_store.hpp"
#include "server/store/sqlite_transaction.hpp"

namespace pelorin::server {
namespace {

template <typename Read>
auto read_once(SqlitePool& pool, Read&& read) {
    auto db = pool.borrow();
    SqliteTransaction tx(*db, SqliteTransaction::Kind::read);
    SqliteSql sql(*db);
    auto out = read(sql);
    tx.commit();
    return out;
}

}  // namespace

std::optional<CampaignActivity> SqliteStore::campaign_activity(const ActivityQuery& query) {
    return read_once(pool_, [&](SqlReader& reader) { return read_campaign_activity(reader, query); });
}

std::optional<VolunteerActivity> SqliteStore::volunteer_activity(const VolunteerQuery& query) {
    return read_once(pool_, [&](SqlReader& reader) { return read_volunteer_activity(reader, query); });
}

OperatorFigures SqliteStore::operator_figures(const OperatorQuery& query) {
    return read_once(pool_, [&](SqlReader& reader) { return read_operator_figures(reader, query); });
}

}  // namespace pelorin::server
