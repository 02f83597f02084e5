/*
 * Reads the figures behind the public campaign, volunteer, team and worker pages and the
 * operator's watch list through one SqlReader, each query's values passed in the order its "?"
 * marks appear. Counts of validated units become counts of starts per campaign: a unit whose range
 * end equals the campaign's end is the last one, and its own size is passed separately. The
 * helpers at the top serve the operator's lists: troubled_units picks units under a condition,
 * then fills in each one's results with results_of, and count_of reads single counts. Hourly
 * figures group validated_ms into whole hours of milliseconds.
 */
#include "server/store/page_reads.hpp"

#include <algorithm>
#include <map>

#include "server/store/hourly_activity.hpp"
#include "server/store/ids.hpp"
#include "server/store/store_rows.hpp"
#include "server/store/stored_values.hpp"
#include "server/store/wide_math.hpp"

namespace pelorin::server {
namespace {

using Values = std::vector<SqlReader::Value>;

// The stored state of a unit, or leased where the column says so.
UnitState shown_state(const std::string& shown) {
    // The query reports 'leased' while a unit's lease has not yet expired, whatever the state
    // column holds; any other text goes through stored_state.
    return shown == "leased" ? UnitState::leased : stored_state(shown);
}

// A unit's results for the operator: who, how they stand and why; never the body.
std::vector<ResultView> results_of(SqlReader& reader, std::int64_t unit) {
    std::vector<ResultView> out;
    // Results come in the order they were stored (by id); the last field is left empty.
    reader.each("SELECT lease_id, worker_id, status, audit, reason, received_ms FROM results WHERE unit_id = ? ORDER BY id",
                {unit}, [&](const SqlRow& r) {
                    out.push_back(ResultView{lease_name(r.int64(0)), worker_name(r.int64(1)),
                                             result_status_from(r.text(2)), r.text(3), r.text(4), r.int64(5), {}});
                });
    return out;
}

// How many rows `sql` counts (one row, one column).
std::int64_t count_of(SqlReader& reader, const std::string& sql, const Values& values) {
    // Stays 0 if the query returns no row; with several rows the last one wins.
    std::int64_t n = 0;
    reader.each(sql, values, [&](const SqlRow& r) { n = r.int64(0); });
    return n;
}

// Units chosen by `where` (a condition on u with `values`), the one whose latest result came
// last first, and how many there are in all.
std::int64_t troubled_units(SqlReader& reader, std::int64_t now, const std::string& where, const Values& values,
                            int limit, std::vector<TroubledUnit>& out) {
    // The values follow the order of the "?" marks: now for the lease test, then the caller's,
    // then the limit, so a condition with one value v and a limit of 20 binds {now, v, 20}.
    Values listed{now};
    listed.insert(listed.end(), values.begin(), values.end());
    listed.emplace_back(std::int64_t{limit});
    std::vector<std::pair<std::int64_t, TroubledUnit>> units;
    // Ties on the latest result time are broken by the higher unit id first.
    reader.each(
        "SELECT u.id, c.name, u.range_begin, u.range_end, CASE WHEN u.lease_expires_ms > ? THEN 'leased' ELSE u.state "
        "END FROM units u JOIN campaigns c ON c.id = u.campaign_id WHERE " +
            where +
            " ORDER BY (SELECT MAX(r.received_ms) FROM results r WHERE r.unit_id = u.id) DESC, u.id DESC LIMIT ?",
        listed, [&](const SqlRow& s) {
            units.emplace_back(s.int64(0),
                               TroubledUnit{s.text(1), range_of(s.text(2), s.text(3)), shown_state(s.text(4)), {}});
        });
    // Each unit's results are read once its list is complete: an engine reads one result at a time.
    for (auto& [id, unit] : units) {
        unit.results = results_of(reader, id);
        out.push_back(std::move(unit));
    }
    // The total counts every unit the condition picks, ignoring the limit; it binds only the
    // caller's values, since this query has no now or limit mark.
    return count_of(reader, "SELECT COUNT(*) FROM units u WHERE " + where, values);
}

}  // namespace

// Returns nothing when no campaign has that name; otherwise the campaign's bounds and unit size,
// read as text, drive every starts figure below.
std::optional<CampaignActivity> read_campaign_activity(SqlReader& reader, const ActivityQuery& query) {
    std::optional<std::int64_t> campaign;
    std::string begin, end, size_text;
    reader.each("SELECT id, range_begin, range_end, unit_size FROM campaigns WHERE name = ?", {query.campaign},
                [&](const SqlRow& c) {
                    campaign = c.int64(0);
                    begin = c.text(1);
                    end = c.text(2);
                    size_text = c.text(3);
                });
    if (!campaign) return std::nullopt;
    const std::uint64_t size = parse_unit_size(size_text);
    // The size of the campaign's last unit, derived by last_unit_size from the whole range and the
    // unit size.
    const std::uint64_t last_size = last_unit_size(range_of(begin, end), size);
    // Starts in `units` units of which `short_units` (0 or 1) is the campaign's last.
    const auto starts = [&](std::int64_t units, std::int64_t short_units) {
        // A group holding the last unit passes its size to starts_in_units; any other group passes
        // 0.
        return starts_in_units(units, size, short_units > 0 ? last_size : 0);
    };

    CampaignActivity out;
    out.now_ms = reader.now_ms();
    // The window opens at first_hour_start of now and query.hours; later activity is grouped by
    // hour.
    out.first_hour_ms = first_hour_start(out.now_ms, query.hours);
    HourlyActivity hours(out.first_hour_ms);
    // Integer division turns a millisecond time into an hour number (7,300,000 ms gives hour 2),
    // and multiplying by kHourMs turns it back into that hour's start; the SUM counts how many of
    // the hour's units are the campaign's last.
    reader.each(
        "SELECT validated_ms / 3600000, COUNT(*), SUM(CASE WHEN range_end = ? THEN 1 ELSE 0 END) FROM units "
        "WHERE campaign_id = ? AND state = 'validated' AND validated_ms >= ? GROUP BY validated_ms / 3600000",
        {end, *campaign, out.first_hour_ms},
        [&](const SqlRow& v) { hours.add_validated(v.int64(0) * kHourMs, v.int64(1), starts(v.int64(1), v.int64(2))); });
    // Every lease of the campaign whose latest heartbeat falls inside the window, whatever its
    // state, goes to HourlyActivity with its worker and its leased and heartbeat times.
    reader.each(
        "SELECT l.worker_id, l.leased_ms, l.heartbeat_ms FROM leases l JOIN units u ON u.id = l.unit_id "
        "WHERE u.campaign_id = ? AND l.heartbeat_ms >= ?",
        {*campaign, out.first_hour_ms}, [&](const SqlRow& l) { hours.add_lease(l.int64(0), l.int64(1), l.int64(2)); });
    out.hours = hours.hours();

    // Every worker whose copy counted shares the credit; of two with as many units, the one
    // without the shorter last unit has more starts.
    reader.each(
        "SELECT r.worker_id, COUNT(*) AS units, SUM(CASE WHEN u.range_end = ? THEN 1 ELSE 0 END) AS short_units "
        "FROM results r JOIN units u ON u.id = r.unit_id WHERE u.campaign_id = ? AND r.status = 'validated' "
        "GROUP BY r.worker_id ORDER BY units DESC, short_units ASC, r.worker_id ASC LIMIT ?",
        {end, *campaign, std::int64_t{query.top_workers}}, [&](const SqlRow& top) {
            out.top_workers.push_back(
                WorkerCredit{worker_name(top.int64(0)), top.int64(1), starts(top.int64(1), top.int64(2))});
        });

    // Volunteers by their chosen nickname (anonymous workers each alone), and teams. `name` is
    // an expression of the grouping, as both engines ask.
    const auto credits = [&](const std::string& name, const std::string& group, const std::string& where,
                             std::vector<NameCredit>& list) {
        // Binds the same three values as the top-worker query; `where` is appended after the
        // status test and must begin with AND. MIN(r.worker_id) names one worker of the group and
        // COUNT(DISTINCT) tells how many workers it holds.
        reader.each(
            "SELECT " + name + " AS name, MIN(r.worker_id), COUNT(*) AS units, "
            "SUM(CASE WHEN u.range_end = ? THEN 1 ELSE 0 END) AS short_units, COUNT(DISTINCT r.worker_id) "
            "FROM results r JOIN units u ON u.id = r.unit_id JOIN workers w ON w.id = r.worker_id "
            "WHERE u.campaign_id = ? AND r.status = 'validated'" + where + " GROUP BY " + group +
            " ORDER BY units DESC, short_units ASC, name ASC, MIN(r.worker_id) ASC LIMIT ?",
            {end, *campaign, std::int64_t{query.top_workers}}, [&](const SqlRow& row) {
                NameCredit c{row.text(0), {}, row.int64(2), starts(row.int64(2), row.int64(3)), row.int64(4)};
                // An empty name is an anonymous worker, shown by the id of the one worker its
                // group holds.
                if (c.name.empty()) c.worker_id = worker_name(row.int64(1));
                list.push_back(std::move(c));
            });
    };
    // "Anonymous" is the name of every worker that chose none: a constant, never a value sent.
    const std::string volunteer = "CASE WHEN w.nickname = 'Anonymous' OR w.nickname = '' THEN '' ELSE w.nickname END";
    // The second grouping key is the worker id for anonymous workers and 0 for named ones: two
    // workers both nicknamed "x" make one row with a distinct count of 2, while two anonymous
    // workers make two rows.
    credits(volunteer, volunteer + ", CASE WHEN w.nickname = 'Anonymous' OR w.nickname = '' THEN r.worker_id ELSE 0 END",
            "", out.top_volunteers);
    // Workers without a team are left out rather than pooled under an empty name.
    credits("w.team", "w.team", " AND w.team <> ''", out.top_teams);

    // The newest validated units, each credited to the worker of its canonical result; units
    // validated in the same millisecond go by range_begin, highest first.
    reader.each(
        "SELECT u.range_begin, u.range_end, r.worker_id, u.validated_ms FROM units u "
        "JOIN results r ON r.id = u.canonical_result_id WHERE u.campaign_id = ? AND u.state = 'validated' "
        "ORDER BY u.validated_ms DESC, u.range_begin DESC LIMIT ?",
        {*campaign, std::int64_t{query.latest_units}}, [&](const SqlRow& latest) {
            out.latest_units.push_back(
                ValidatedUnit{range_of(latest.text(0), latest.text(1)), worker_name(latest.int64(2)), latest.int64(3)});
        });
    return out;
}

// Each list is capped at query.limit while its total counts everything matching; every figure is
// measured against the same now, read once.
OperatorFigures read_operator_figures(SqlReader& reader, const OperatorQuery& query) {
    OperatorFigures out;
    out.now_ms = reader.now_ms();
    const std::int64_t now = out.now_ms;
    out.set_aside_total = troubled_units(reader, now, "u.state = 'set_aside'", {}, query.limit, out.set_aside);
    // Copies disagree where two workers' checked results still wait on one unit (two that
    // agreed would have validated it), or where the copies that agreed outvoted one. Results
    // waiting for their checksums are not compared yet.
    out.mismatched_total = troubled_units(
        reader, now,
        "u.id IN (SELECT unit_id FROM results WHERE status = 'pending' "
        "AND id NOT IN (SELECT result_id FROM checksum_waits) GROUP BY unit_id "
        "HAVING COUNT(DISTINCT worker_id) > 1) "
        "OR u.id IN (SELECT unit_id FROM results WHERE status = 'rejected' AND reason = ?)",
        {std::string(kOutvotedReason)}, query.limit, out.mismatched);

    // A flag column is an integer on one engine and a boolean on the other: both read it as a condition.
    const std::string troubled = "w.banned OR w.last_fault_ms > 0";
    // A worker counts as troubled when banned or when any fault time has been recorded.
    out.troubled_workers_total = count_of(reader, "SELECT COUNT(*) FROM workers w WHERE " + troubled, {});
    out.troubled_workers = store_rows::workers(reader, troubled, {}, "w.banned DESC, w.last_fault_ms DESC, w.id", query.limit);

    // The window is (since, now]: since itself is excluded and now included, so back-to-back
    // windows count each lease once.
    const std::int64_t since = now - query.window_ms;
    out.leases_completed = count_of(
        reader, "SELECT COUNT(*) FROM leases WHERE state = 'completed' AND heartbeat_ms > ? AND heartbeat_ms <= ?",
        {since, now});
    // An expired lease is one still marked active whose expiry passed inside the window.
    out.leases_expired = count_of(
        reader, "SELECT COUNT(*) FROM leases WHERE state = 'active' AND expires_ms > ? AND expires_ms <= ?", {since, now});

    // Only pending results on still pending units form the backlog; with none, MIN is NULL and
    // oldest_pending_ms keeps its default.
    reader.each(
        "SELECT COUNT(*), COUNT(DISTINCT r.unit_id), MIN(r.received_ms) FROM results r JOIN units u ON u.id = r.unit_id "
        "WHERE r.status = 'pending' AND u.state = 'pending'",
        {}, [&](const SqlRow& backlog) {
            out.results_pending = backlog.int64(0);
            out.units_pending = backlog.int64(1);
            if (!backlog.is_null(2)) out.oldest_pending_ms = backlog.int64(2);
        });
    return out;
}

// Returns nothing for an unusable or unknown name; otherwise every figure is summed over the
// workers the condition matches.
std::optional<VolunteerActivity> read_volunteer_activity(SqlReader& reader, const VolunteerQuery& query) {
    std::string condition;
    Values values;
    switch (query.kind) {
        case VolunteerQuery::Kind::volunteer:
            // Anonymous workers are many people: each is found by its worker id.
            if (query.name.empty() || query.name == "Anonymous") return std::nullopt;
            condition = "w.nickname = ?";
            values = {query.name};
            break;
        case VolunteerQuery::Kind::team:
            if (query.name.empty()) return std::nullopt;
            condition = "w.team = ?";
            values = {query.name};
            break;
        case VolunteerQuery::Kind::worker: {
            // A worker is named by its public id; a name that worker_number cannot turn into a
            // number finds nothing.
            const auto number = worker_number(query.name);
            if (!number) return std::nullopt;
            condition = "w.id = ?";
            values = {*number};
            break;
        }
    }
    VolunteerActivity out;
    out.now_ms = reader.now_ms();
    out.first_hour_ms = first_hour_start(out.now_ms, query.hours);
    std::vector<std::int64_t> ids;
    // Workers come most recently seen first, which decides which of them the final list keeps.
    reader.each("SELECT w.id, w.registered_ms, w.last_seen_ms FROM workers w WHERE " + condition +
                    " ORDER BY w.last_seen_ms DESC, w.id",
                values, [&](const SqlRow& w) {
                    ids.push_back(w.int64(0));
                    // The first row sets first_seen_ms outright, so its default never takes part
                    // in the minimum.
                    out.first_seen_ms = ids.size() == 1 ? w.int64(1) : std::min(out.first_seen_ms, w.int64(1));
                    out.last_seen_ms = std::max(out.last_seen_ms, w.int64(2));
                });
    // No matching worker means no page, even for a well-formed name.
    if (ids.empty()) return std::nullopt;
    out.workers_total = static_cast<std::int64_t>(ids.size());

    // Starts by campaign, each with its own unit size and shorter last unit.
    const std::string per_campaign =
        "c.range_begin, c.range_end, c.unit_size, COUNT(*), SUM(CASE WHEN u.range_end = c.range_end THEN 1 ELSE 0 END) "
        "FROM results r JOIN units u ON u.id = r.unit_id JOIN campaigns c ON c.id = u.campaign_id "
        "JOIN workers w ON w.id = r.worker_id WHERE r.status = 'validated' AND ";
    // `at` is the column of range_begin; range_end, unit_size, the unit count and the last-unit
    // count follow it, so the hourly query, with its hour in column 0, passes 1.
    const auto starts_of = [](const SqlRow& row, int at) {
        const std::uint64_t size = parse_unit_size(row.text(at + 2));
        const std::uint64_t last = last_unit_size(range_of(row.text(at), row.text(at + 1)), size);
        return starts_in_units(row.int64(at + 3), size, row.int64(at + 4) > 0 ? last : 0);
    };
    // Grouping by campaign lets each group use its own unit size and last unit; the groups' starts
    // are added with decimal_sum.
    reader.each("SELECT " + per_campaign + condition + " GROUP BY c.id, c.range_begin, c.range_end, c.unit_size", values,
                [&](const SqlRow& row) {
                    out.units_validated += row.int64(3);
                    out.starts_validated = decimal_sum(out.starts_validated, starts_of(row, 0));
                });
    // The hour bound comes first because its mark precedes the condition's.
    Values hour_values{out.first_hour_ms};
    hour_values.insert(hour_values.end(), values.begin(), values.end());
    // Keyed by hour start, so rows of several campaigns in one hour add into one entry and the
    // hours come out in ascending order.
    std::map<std::int64_t, HourFigures> hours;
    reader.each("SELECT u.validated_ms / 3600000, " + per_campaign + "u.validated_ms >= ? AND " + condition +
                    " GROUP BY u.validated_ms / 3600000, c.id, c.range_begin, c.range_end, c.unit_size",
                hour_values, [&](const SqlRow& row) {
                    HourFigures& h = hours[row.int64(0) * kHourMs];
                    h.start_ms = row.int64(0) * kHourMs;
                    h.units_validated += row.int64(4);
                    h.starts_validated = decimal_sum(h.starts_validated, starts_of(row, 1));
                });
    for (auto& [start, figures] : hours) out.hours.push_back(std::move(figures));

    // The ids are integers read from the database and written into the SQL directly; only the
    // first query.workers of them, the most recently seen, are listed.
    std::string listed = "w.id IN (";
    for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(query.workers); ++i)
        listed.append(i == 0 ? "" : ",").append(std::to_string(ids[i]));
    listed += ")";
    out.workers = store_rows::workers(reader, listed, {}, "w.last_seen_ms DESC, w.id", query.workers);
    return out;
}

}  // namespace pelorin::server
