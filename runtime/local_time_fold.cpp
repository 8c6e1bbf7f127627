#include "runtime/local_time_fold.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/libc_calls.h"

namespace {

constexpr std::int64_t kDay = 86'400;

// The seconds from 1970-01-01 00:00 to the fields, read as UTC.
std::int64_t SecondsAsUtc(const std::tm& fields) noexcept {
    const std::chrono::year_month_day date{std::chrono::year{fields.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    return days * kDay + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

// How far the local clock is ahead of UTC at the moment u: its fields read
// as UTC, less u. Nothing where it shows no time of the years 1..9999.
std::optional<std::int64_t> OffsetAt(const TimeZoneCallsHold& hold, std::int64_t u) noexcept {
    const std::time_t seconds = u;
    std::tm fields{};
    if (hold.local_time(&seconds, &fields) == nullptr) return std::nullopt;
    if (fields.tm_year < 1 - 1900 || fields.tm_year > 9999 - 1900) return std::nullopt;
    return SecondsAsUtc(fields) - u;
}

// The moments the search looks at for the clock time t when the offset at
// t is `offset`: t, its moment u at that offset, and u less a day (fold 0)
// or plus a day (fold 1), where another answer would show.
struct Window {
    std::int64_t from;
    std::int64_t to;
};

Window SearchedMoments(std::int64_t t, std::int64_t offset, int fold) noexcept {
    const std::int64_t u = t - offset;
    const std::int64_t beside = fold != 0 ? u + kDay : u - kDay;
    return {std::min({t, u, beside}), std::max({t, u, beside})};
}

// What the search found: the moment, and whether every moment it looked at
// showed one offset (so that the clock keeps it over all of them).
struct Found {
    std::int64_t moment;
    bool steady = false;
    std::int64_t offset = 0;
};

// Python's search. With a the offset at t, u1 = t - a is an answer when
// the clock shows t there; another answer lies within a day before it
// (fold 0) or after it (fold 1) at another offset b, u2 = t - b. When
// neither shows t, t lies in a gap.
std::optional<Found> Search(const TimeZoneCallsHold& hold, std::int64_t t, int fold) noexcept {
    const std::optional<std::int64_t> a = OffsetAt(hold, t);
    if (!a) return std::nullopt;
    const std::int64_t u1 = t - *a;
    const std::optional<std::int64_t> atU1 = OffsetAt(hold, u1);
    if (!atU1) return std::nullopt;
    const bool u1ShowsT = *atU1 == *a;
    std::int64_t b = *atU1;
    if (u1ShowsT) {
        const std::int64_t beside = fold != 0 ? u1 + kDay : u1 - kDay;
        const std::optional<std::int64_t> atBeside = OffsetAt(hold, beside);
        if (!atBeside) return std::nullopt;
        b = *atBeside;
        if (b == *a) return Found{u1, true, *a};
    }
    const std::int64_t u2 = t - b;
    const std::optional<std::int64_t> atU2 = OffsetAt(hold, u2);
    if (!atU2) return std::nullopt;
    if (*atU2 == b) return Found{u2};
    if (u1ShowsT) return Found{u1};
    // In a gap, the later moment reads t with the offset from before it.
    return Found{fold != 0 ? std::min(u1, u2) : std::max(u1, u2)};
}

// The last run of moments over which the clock was found to keep one
// offset, and the TZ (unset, or its text) it was found under. Two moments
// of one offset at most a day apart have no other offset between them, as
// the clock keeps each for more than a day: the run grows by such moments.
// Guarded by the time-zone lock.
class SteadyRun {
public:
    // Forgets the run unless it was found under this TZ.
    void keep_for_zone(const char* zone) noexcept {
        const std::size_t length = zone != nullptr ? std::strlen(zone) : 0;
        if (zoneFits_ && (zone != nullptr) == zoneSet_ && length == zoneLength_ &&
            std::memcmp(zone_, zone != nullptr ? zone : "", length) == 0)
            return;
        known_ = false;
        zoneSet_ = zone != nullptr;
        zoneLength_ = length;
        zoneFits_ = length < sizeof zone_;
        if (zoneFits_) std::memcpy(zone_, zone != nullptr ? zone : "", length);
    }

    // The moment of the clock time t when the run, grown by a moment at
    // most a day beyond either end where the clock keeps its offset there,
    // holds every moment the search would look at; nothing otherwise.
    std::optional<std::int64_t> answer(const TimeZoneCallsHold& hold, std::int64_t t, int fold) noexcept {
        if (!known_) return std::nullopt;
        const Window wanted = SearchedMoments(t, offset_, fold);
        if (wanted.to > to_ && !grow(hold, to_, wanted.to, +1)) return std::nullopt;
        if (wanted.from < from_ && !grow(hold, from_, wanted.from, -1)) return std::nullopt;
        return t - offset_;
    }

    // Takes in the moments a search found steady at offset. Moments further
    // apart than a day (at an offset of more than a day) tell nothing.
    void learn(Window seen, std::int64_t offset) noexcept {
        if (!zoneFits_ || offset > kDay || offset < -kDay) return;
        const bool joins = known_ && offset == offset_ && seen.from <= to_ + kDay && seen.to >= from_ - kDay;
        if (joins) {
            from_ = std::min(from_, seen.from);
            to_ = std::max(to_, seen.to);
        } else {
            from_ = seen.from;
            to_ = seen.to;
            offset_ = offset;
        }
        known_ = true;
    }

private:
    // Moves the run's end (to_ or from_) in direction to reach `wanted`: a
    // day beyond the end where the clock keeps the offset there (so that
    // the next readings need no call), else to `wanted` itself.
    bool grow(const TimeZoneCallsHold& hold, std::int64_t& end, std::int64_t wanted, int direction) noexcept {
        if ((wanted - end) * direction > kDay) return false;
        for (const std::int64_t probe : {end + direction * kDay, wanted}) {
            if (OffsetAt(hold, probe) == offset_) {
                end = probe;
                return true;
            }
        }
        return false;
    }

    bool known_ = false;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    std::int64_t offset_ = 0;
    bool zoneSet_ = false;
    bool zoneFits_ = false;
    std::size_t zoneLength_ = 0;
    char zone_[256] = {};
};

constinit SteadyRun gSteadyRun;

}  // namespace

std::time_t MakeLocalTimeAtFold(const std::tm& fields, int fold) noexcept {
    const std::int64_t t = SecondsAsUtc(fields);
    TimeZoneCallsHold hold;
    // TZ is read before the C library reads it: should it change between
    // the two, the run is kept under the older TZ, and forgotten next time.
    gSteadyRun.keep_for_zone(std::getenv("TZ"));
    hold.read_zone();
    if (const std::optional<std::int64_t> moment = gSteadyRun.answer(hold, t, fold)) return *moment;
    if (const std::optional<Found> found = Search(hold, t, fold)) {
        if (found->steady) gSteadyRun.learn(SearchedMoments(t, found->offset, fold), found->offset);
        return found->moment;
    }
    std::tm byMktime = fields;
    byMktime.tm_isdst = -1;
    return hold.make_local_time(&byMktime);
}

std::tm* LocalTimeWithFold(std::time_t seconds, std::tm* out, int* fold) noexcept {
    TimeZoneCallsHold hold;
    *fold = 0;
    if (hold.local_time(&seconds, out) == nullptr) return nullptr;
    if (out->tm_year < 1 - 1900 || out->tm_year > 9999 - 1900) return out;
    // The clock was set back within the day by as much as its offset a day
    // before exceeds the one now; the fields are a second showing when the
    // moment that much earlier shows them too.
    const std::int64_t now = SecondsAsUtc(*out) - seconds;
    const std::optional<std::int64_t> dayBefore = OffsetAt(hold, seconds - kDay);
    if (!dayBefore || now >= *dayBefore) return out;
    const std::int64_t setBack = *dayBefore - now;
    if (OffsetAt(hold, seconds - setBack) == *dayBefore) *fold = 1;
    return out;
}
