/*
 * Reads a Retry-After value as a delay in whole seconds. The value is either a count of seconds,
 * capped at kMaxRetryAfter, or an HTTP date in IMF-fixdate, RFC 850 or asctime form. A date is
 * turned into the time left from now and clamped between zero and the cap. Cursor walks the date
 * text, and http_date tries each form from the start of the text.
 */
#include "client/retry_after.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace pelorin {
namespace {

using namespace std::chrono;

// Names match only in this exact case; the weekday's index is matched but never compared with the
// date.
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
// Jan has index 0, so http_date adds 1: "Nov" gives 10, month 11.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a date from left to right; every step fails without moving when the text differs.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool done() const { return rest_.empty(); }

    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }

    // Exactly `count` digits.
    bool number(std::size_t count, int& value) {
        // A short text or any non-digit in the first `count` characters leaves the text unread:
        // "7:" with count 2 fails on ':'.
        if (rest_.size() < count) return false;
        int v = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!is_digit(rest_[i])) return false;
            v = v * 10 + (rest_[i] - '0');
        }
        rest_.remove_prefix(count);
        value = v;
        return true;
    }

    // One of `names` (case as written); `index` is its place.
    template <std::size_t N>
    bool name(const std::array<std::string_view, N>& names, int& index) {
        // The first name that prefixes the text wins; no name here is a prefix of another in its
        // array.
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    // hh:mm:ss
    bool time_of_day(seconds& value) {
        int h = 0, m = 0, s = 0;
        // Fields read before a mismatch stay consumed, but every caller then gives up on the whole
        // form.
        if (!(number(2, h) && literal(":") && number(2, m) && literal(":") && number(2, s))) return false;
        if (h > 23 || m > 59 || s > 60) return false;  // 60: a leap second
        // 08:49:37 gives 28800 + 2940 + 37 = 31777 s.
        value = hours(h) + minutes(m) + seconds(s);
        return true;
    }

private:
    std::string_view rest_;
};

// A two-digit year more than 50 years ahead of now belongs to the century before.
int full_year(int two_digits, system_clock::time_point now) {
    // Flooring to days gives the UTC date of now, whose year is taken.
    const int this_year = static_cast<int>(year_month_day(floor<days>(now)).year());
    const int year = this_year / 100 * 100 + two_digits;
    // With this_year 2040, 94 gives 2094, beyond 2090, so 1994; 60 gives 2060.
    return year > this_year + 50 ? year - 100 : year;
}

std::optional<sys_seconds> http_date(std::string_view text, system_clock::time_point now) {
    Cursor at(text);
    int weekday = 0, day = 0, month = 0, year = 0;
    seconds time{};
    bool read = false;
    // IMF-fixdate and asctime both start with a short day name; the comma after it picks
    // IMF-fixdate, and once it matches, no other form is tried.
    if (at.name(kDays, weekday) && at.literal(", ")) {
        // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
        read = at.number(2, day) && at.literal(" ") && at.name(kMonths, month) && at.literal(" ") &&
               at.number(4, year) && at.literal(" ") && at.time_of_day(time) && at.literal(" GMT");
    } else if (Cursor full(text); full.name(kLongDays, weekday) && full.literal(", ")) {
        // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
        at = full;
        // `at` now holds `full`, so the shared done() check below applies to this form too.
        read = at.number(2, day) && at.literal("-") && at.name(kMonths, month) && at.literal("-") &&
               at.number(2, year) && at.literal(" ") && at.time_of_day(time) && at.literal(" GMT");
        // Only this form carries two digits, which full_year widens to four.
        year = full_year(year, now);
    } else if (at = Cursor(text); at.name(kDays, weekday) && at.literal(" ")) {
        // asctime: Sun Nov  6 08:49:37 1994
        // A day below 10 stands as a blank and one digit.
        read = at.name(kMonths, month) && at.literal(" ") &&
               (at.literal(" ") ? at.number(1, day) : at.number(2, day)) && at.literal(" ") &&
               at.time_of_day(time) && at.literal(" ") && at.number(4, year);
    }
    // Trailing text after a complete date refuses it as well.
    if (!read || !at.done()) return std::nullopt;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month + 1)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // year_month_day holds any day value, so ok() is what refuses "31 Feb" or day 00.
    if (!date.ok()) return std::nullopt;
    // sys_days is midnight UTC of the date; adding the time of day gives the instant.
    return sys_days(date) + time;
}

}  // namespace

std::optional<seconds> parse_retry_after(std::string_view value, system_clock::time_point now) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    // Only spaces and tabs are trimmed; an all-blank value counts as absent.
    if (value.empty()) return std::nullopt;

    // All digits means a delay in seconds: "120" gives 120 s.
    if (std::all_of(value.begin(), value.end(), is_digit)) {
        std::int64_t delay = 0;
        // Capping after each digit holds delay at or below the cap, so a hundred digits end at the
        // cap instead of growing.
        for (char c : value) delay = std::min<std::int64_t>(delay * 10 + (c - '0'), kMaxRetryAfter.count());
        return seconds(delay);
    }
    const std::optional<sys_seconds> date = http_date(value, now);
    if (!date) return std::nullopt;
    // Whole seconds from now, rounded up: the date itself has whole seconds.
    const seconds delay = *date - floor<seconds>(now);
    // A date in the past gives 0; one further ahead than the cap gives the cap.
    return std::clamp(delay, seconds(0), kMaxRetryAfter);
}

}  // namespace pelorin
