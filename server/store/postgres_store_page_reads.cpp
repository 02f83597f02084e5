// The PostgreSQL engine's side of the page's reads (page_reads.cpp): rows from one REPEATABLE
// READ snapshot, texts sent once (they name the rows they list) rather than kept prepared.
#include "server/store/page_reads.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/postgres_transaction.hpp"

namespace pelorin::server {

std::optional<CampaignActivity> PostgresStore::campaign_activity(const ActivityQuery& query) {
    return pool_.run(PostgresPool::Kind::read, [&](pqxx::transaction_base& tx) {
        PostgresSql reader(tx, PostgresSql::Texts::one_off);
        return read_campaign_activity(reader, query);
    });
}

std::optional<VolunteerActivity> PostgresStore::volunteer_activity(const VolunteerQuery& query) {
    return pool_.run(PostgresPool::Kind::read, [&](pqxx::transaction_base& tx) {
        PostgresSql reader(tx, PostgresSql::Texts::one_off);
        return read_volunteer_activity(reader, query);
    });
}

OperatorFigures PostgresStore::operator_figures(const OperatorQuery& query) {
    return pool_.run(PostgresPool::Kind::read, [&](pqxx::transaction_base& tx) {
        PostgresSql reader(tx, PostgresSql::Texts::one_off);
        return read_operator_figures(reader, query);
    });
}

}  // namespace pelorin::server
