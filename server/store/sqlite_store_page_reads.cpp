// The SQLite engine's side of the page's reads (page_reads.cpp): one read transaction.
#include "server/store/page_reads.hpp"
#include "server/store/sqlite_store.hpp"
#include "server/store/sqlite_transaction.hpp"

namespace pelorin::server {

// constexpr at namespace scope has internal linkage, so this kRead does not clash with the one in
// the operator reads' file.
constexpr auto kRead = SqliteTransaction::Kind::read;

std::optional<CampaignActivity> SqliteStore::campaign_activity(const ActivityQuery& query) {
    // The borrowed connection is a temporary that lives until the end of this full expression, so
    // it is held for the whole transaction.
    return in_transaction(*pool_.borrow(), kRead, [&](SqlReader& reader) {
        // An empty optional for an unknown campaign passes through unchanged once the read
        // transaction commits.
        return read_campaign_activity(reader, query);
    });
}

std::optional<VolunteerActivity> SqliteStore::volunteer_activity(const VolunteerQuery& query) {
    return in_transaction(*pool_.borrow(), kRead, [&](SqlReader& reader) {
        return read_volunteer_activity(reader, query);
    });
}

OperatorFigures SqliteStore::operator_figures(const OperatorQuery& query) {
    return in_transaction(*pool_.borrow(), kRead, [&](SqlReader& reader) {
        return read_operator_figures(reader, query);
    });
}

}  // namespace pelorin::server
