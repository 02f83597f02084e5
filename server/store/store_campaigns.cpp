// Campaigns on every engine: added, paused, their set-aside units reopened, listed.
#include <stdexcept>

#include "server/store/bound_text.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/store_rows.hpp"

namespace pelorin::server::store_operations {

// Rejects a definition before any row is written: an empty name, an end below its begin (unless
// the end is 2^128, which no stored begin can pass) or a unit size of 0. An end equal to its begin
// passes and makes an empty campaign.
void check_campaign(const CampaignDefinition& definition) {
    if (definition.name.empty()) throw std::invalid_argument("a campaign needs a name");
    if (!definition.range.end_is_2_128 && definition.range.end < definition.range.begin)
        throw std::invalid_argument("range end is below begin");
    if (definition.unit_size == 0) throw std::invalid_argument("unit size must be at least 1");
}

void add_campaign(SqlTransaction& tx, const CampaignDefinition& definition) {
    // The name is checked by a read before the insert, so a duplicate fails with
    // std::invalid_argument naming it.
    if (tx.first("SELECT 1 FROM campaigns WHERE name = ?", {definition.name}, [](const SqlRow&) {}))
        throw std::invalid_argument("a campaign named " + definition.name + " exists");
    // An empty range (for example begin 5, end 5) is stored as exhausted from the start, so
    // extend_frontier, which only takes campaigns with exhausted false, never makes a unit for it.
    const bool empty = !definition.range.end_is_2_128 && definition.range.end == definition.range.begin;
    const std::string begin = bound_text(definition.range.begin);
    const std::string end = bound_text(definition.range.end, definition.range.end_is_2_128);
    const std::string size = std::to_string(definition.unit_size);
    const std::int64_t now = tx.now_ms();
    // next_begin starts at the range's begin: the frontier from which units are made.
    tx.exec("INSERT INTO campaigns (name, range_begin, range_end, unit_size, next_begin, exhausted, created_ms) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {definition.name, begin, end, size, begin, empty, now});
}

void set_campaign_paused(SqlTransaction& tx, const std::string& name, bool paused) {
    if (tx.exec("UPDATE campaigns SET paused = ? WHERE name = ?", {paused, name}) == 0)
        throw std::invalid_argument("no campaign named " + name);
}

// Each set-aside unit of the campaign, locked in id order, gets counts_after_result set to its
// highest result id (0 when it has none) and is then weighed again; the outcome carries how many
// units were reopened, 0 when none were set aside.
ReopenOutcome reopen_set_aside(SqlTransaction& tx, const std::string& name, unsigned set_aside_after) {
    const std::int64_t now = tx.now_ms();
    std::optional<std::int64_t> campaign;
    tx.first("SELECT id FROM campaigns WHERE name = ?", {name}, [&](const SqlRow& r) { campaign = r.int64(0); });
    if (!campaign) throw std::invalid_argument("no campaign named " + name);
    std::vector<std::int64_t> units;
    tx.each("SELECT id FROM units WHERE campaign_id = ? AND state = 'set_aside' ORDER BY id {FOR UPDATE}", {*campaign},
            [&](const SqlRow& r) { units.push_back(r.int64(0)); });
    for (std::int64_t unit : units) {
        tx.exec("UPDATE units SET counts_after_result = COALESCE((SELECT MAX(id) FROM results WHERE unit_id = ?1), 0) "
                "WHERE id = ?1",
                {unit});
        store_rows::reweigh_unit(tx, unit, now, set_aside_after);
    }
    return ReopenOutcome{static_cast<std::int64_t>(units.size())};
}

std::vector<CampaignDefinition> campaigns(SqlReader& tx) {
    std::vector<CampaignDefinition> out;
    // Listed in id order, so in the order the campaigns were added.
    tx.each("SELECT name, range_begin, range_end, unit_size FROM campaigns ORDER BY id", {}, [&](const SqlRow& s) {
        out.push_back(CampaignDefinition{s.text(0), range_of(s.text(1), s.text(2)), parse_unit_size(s.text(3))});
    });
    return out;
}

}  // namespace pelorin::server::store_operations
