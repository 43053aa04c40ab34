#include "alerts/alert_engine.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "support/log.h"

namespace tarvelo {

namespace {

// Where rules may apply, in two levels: one-degree cells over the whole earth, and for the cells
// that some rule's box touches, a block of FINE x FINE smaller cells holding the rules whose box
// touches each. An object far from every zone costs one look-up, one near a zone two.
constexpr int kCoarseRows = 180;
constexpr int kCoarseCols = 360;
constexpr int kFine = 16;
constexpr int kFineRows = kCoarseRows * kFine;
constexpr int kFineCols = kCoarseCols * kFine;
// A rule whose box spans more one-degree cells than this is checked everywhere by its box alone,
// so that a continent-sized zone does not cost megabytes of cells.
constexpr int kMaxRuleCoarseCells = 64;

int fineRow(double lat) {
    return std::clamp(static_cast<int>(std::floor((lat + 90.0) * kFine)), 0, kFineRows - 1);
}
int fineCol(double lon) {
    return std::clamp(static_cast<int>(std::floor((normalisedLon(lon) + 180.0) * kFine)), 0, kFineCols - 1);
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct AlertEngine::RuleSet {
    std::vector<AlertRule> rules;
    std::vector<LatLonBox> boxes;
    std::vector<std::uint64_t> serials;
    std::vector<std::int32_t> coarse;  // block number per one-degree cell, -1 for none; empty: no rules
    std::vector<std::uint64_t> fine;   // blocks of FINE * FINE rule masks
    std::uint64_t everywhere = 0;      // rules too large for the cells

    // The rules whose box holds the position.
    std::uint64_t candidates(LatLon p) const {
        if (coarse.empty() || !(p.lat >= -90.0 && p.lat <= 90.0) || !std::isfinite(p.lon)) return 0;
        const int r = fineRow(p.lat), c = fineCol(p.lon);
        std::uint64_t mask = everywhere;
        const std::int32_t block = coarse[static_cast<std::size_t>((r / kFine) * kCoarseCols + c / kFine)];
        if (block >= 0)
            mask |= fine[static_cast<std::size_t>(block) * kFine * kFine + (r % kFine) * kFine + c % kFine];
        std::uint64_t inBox = 0;
        for (std::uint64_t m = mask; m; m &= m - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(m));
            if (boxes[i].contains(p)) inBox |= std::uint64_t{1} << i;
        }
        return inBox;
    }
    // The rules the object meets there; `facts` are read only when some rule's box holds it.
    std::uint64_t met(LatLon p, const ObjectMove& m, ObjectFacts& facts) const {
        std::uint64_t inBox = candidates(p);
        if (!inBox) return 0;
        facts = factsOf(m.record, m.altitude);
        std::uint64_t bits = 0;
        for (; inBox; inBox &= inBox - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(inBox));
            if (meets(rules[i], p, facts)) bits |= std::uint64_t{1} << i;
        }
        return bits;
    }
    std::optional<std::size_t> indexOf(std::uint64_t serial) const {
        for (std::size_t i = 0; i < serials.size(); ++i)
            if (serials[i] == serial) return i;
        return std::nullopt;
    }
    void mark(int r0, int r1, int c0, int c1, std::uint64_t bit) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                std::int32_t& block = coarse[static_cast<std::size_t>((r / kFine) * kCoarseCols + c / kFine)];
                if (block < 0) {
                    block = static_cast<std::int32_t>(fine.size() / (kFine * kFine));
                    fine.resize(fine.size() + kFine * kFine, 0);
                }
                fine[static_cast<std::size_t>(block) * kFine * kFine + (r % kFine) * kFine + c % kFine] |=
                    bit;
            }
    }
    void build() {
        boxes.clear();
        coarse.clear();
        fine.clear();
        everywhere = 0;
        if (rules.empty()) return;
        coarse.assign(static_cast<std::size_t>(kCoarseRows * kCoarseCols), -1);
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const LatLonBox box = boundsOf(rules[i].zone);
            boxes.push_back(box);
            const std::uint64_t bit = std::uint64_t{1} << i;
            const int r0 = fineRow(box.south), r1 = fineRow(box.north);
            const int w = fineCol(box.west), e = box.east >= 180.0 ? kFineCols - 1 : fineCol(box.east);
            const bool wraps = box.west > box.east;
            const int cols = wraps ? kFineCols - w + e + 1 : e - w + 1;
            if ((r1 - r0 + 1) / kFine * (cols / kFine) > kMaxRuleCoarseCells) {
                everywhere |= bit;
                continue;
            }
            if (!wraps) {
                mark(r0, r1, w, e, bit);
            } else {
                mark(r0, r1, w, kFineCols - 1, bit);
                mark(r0, r1, 0, e, bit);
            }
        }
    }
};

AlertEngine::AlertEngine(AlertEngineOptions options)
    : options_(std::move(options)), set_(std::make_unique<RuleSet>()) {
    perLine_.current.store(set_.get(), std::memory_order_release);
    if (!options_.log) options_.log = [](const std::string& line) { eventLog().warning("%s", line); };
}

AlertEngine::~AlertEngine() = default;

void AlertEngine::setRules(std::vector<AlertRule> rules) {
    if (rules.size() > kMaxAlertRules) throw RuleError(fmt::format("more than {} rules", kMaxAlertRules));
    auto next = std::make_unique<RuleSet>();
    std::lock_guard lk(lock_);
    for (AlertRule& r : rules) {
        // A rule that stays exactly as it was keeps its alerts; a changed one is a new rule.
        std::uint64_t serial = 0;
        for (std::size_t i = 0; i < set_->rules.size(); ++i)
            if (set_->rules[i] == r) serial = set_->serials[i];
        next->serials.push_back(serial ? serial : nextRuleSerial_++);
        next->rules.push_back(std::move(r));
    }
    next->build();
    retired_.push_back(std::move(set_));
    set_ = std::move(next);
    perLine_.current.store(set_.get(), std::memory_order_release);
    perLine_.retiredPending.store(true, std::memory_order_release);
    const double now = wallNow();
    for (auto& [id, alert] : alerts_)
        if (!alert.ended && !set_->indexOf(alert.ruleSerial))
            endLocked(alert, now, "(the rule was changed or removed)");
    trimLocked();
    markWorkLocked();
}

std::vector<AlertRule> AlertEngine::rules() const {
    std::lock_guard lk(lock_);
    return set_->rules;
}

std::vector<AlertRecord> AlertEngine::alerts() const {
    std::lock_guard lk(lock_);
    std::vector<AlertRecord> out;
    out.reserve(alerts_.size());
    for (const auto& [id, a] : alerts_) out.push_back(a);
    return out;
}

void AlertEngine::moved(const ObjectMove& m) {
    if (perLine_.idle.load(std::memory_order_acquire)) return;
    perLine_.moveTime.store(m.time, std::memory_order_relaxed);
    if (perLine_.retiredPending.load(std::memory_order_acquire)) freeRetiredSets();
    const LatLon p{m.lat, m.lon};
    // The rules are read without the lock (see perLine_.current); only a move that meets one takes it.
    const RuleSet* seen = perLine_.current.load(std::memory_order_acquire);
    ObjectFacts facts;
    std::uint64_t met = seen->met(p, m, facts);
    // An object that meets no rule changes nothing: its alerts, if any, wait for settle() to end them.
    if (!met) return;
    std::lock_guard lk(lock_);
    // The rules were replaced since: the bits above name the old ones.
    if (seen != set_.get()) met = set_->met(p, m, facts);
    if (!met) return;
    auto held = byObject_.find(m.key);
    if (held != byObject_.end()) {
        for (AlertRecord* a : held->second) {
            const auto i = set_->indexOf(a->ruleSerial);
            if (!i || !(met & (std::uint64_t{1} << *i))) continue;
            a->lastMet = m.time;
            a->position = p;
            a->altitude = facts.altitude;
            a->system.assign(facts.system);
            met &= ~(std::uint64_t{1} << *i);
        }
    }
    if (!met) return;
    for (; met; met &= met - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(met));
        const AlertRule& rule = set_->rules[i];
        AlertRecord a;
        a.id = nextAlertId_++;
        a.rule = rule.name;
        a.ruleSerial = set_->serials[i];
        a.object = std::string(m.key);
        a.system = std::string(facts.system);
        a.position = p;
        a.altitude = facts.altitude;
        a.started = a.lastMet = m.time;
        pendingLines_.push_back(fmt::format("Alert: {}: {} entered the zone {}", rule.name, a.object,
                                            describeMatch(rule, p, facts)));
        if (activeCount_ == 0) nextEndCheck_ = a.lastMet + options_.endAfter;
        ++activeCount_;
        const std::uint64_t id = a.id;
        AlertRecord& stored = alerts_.emplace(id, std::move(a)).first->second;
        if (held == byObject_.end()) held = byObject_.try_emplace(std::string(m.key)).first;
        held->second.push_back(&stored);
    }
    markWorkLocked();
}

void AlertEngine::freeRetiredSets() {
    std::vector<std::unique_ptr<RuleSet>> sets;
    {
        std::lock_guard lk(lock_);
        sets.swap(retired_);
        perLine_.retiredPending.store(false, std::memory_order_relaxed);
    }
}

void AlertEngine::gone(std::string_view key, double time) {
    std::lock_guard lk(lock_);
    if (byObject_.empty()) return;
    auto held = byObject_.find(key);
    if (held == byObject_.end()) return;
    const std::vector<AlertRecord*> ended = held->second;
    for (AlertRecord* a : ended) endLocked(*a, time, "is no longer on the map");
    trimLocked();
    markWorkLocked();
}

void AlertEngine::settle(const Clock& clock) {
    double time = perLine_.moveTime.load(std::memory_order_relaxed);
    if (!std::isnan(time))
        perLine_.moveTime.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
    // Most lines have nothing for settle() to do while alerts are active: no lines to write and
    // no alert due to end. That is known without the lock.
    const bool linesPending = perLine_.linesPending.load(std::memory_order_acquire);
    const double endCheckDue = perLine_.endCheckDue.load(std::memory_order_acquire);
    if (!linesPending && endCheckDue == std::numeric_limits<double>::infinity()) return;
    if (std::isnan(time)) time = clock.wallNow();
    if (!linesPending && time < endCheckDue) return;
    std::vector<std::string> lines;
    {
        std::lock_guard lk(lock_);
        if (activeCount_ > 0 && time >= nextEndCheck_) {
            double next = std::numeric_limits<double>::infinity();
            for (auto& [id, a] : alerts_) {
                if (a.ended) continue;
                if (time - a.lastMet >= options_.endAfter)
                    endLocked(a, time, "left the zone");
                else
                    next = std::min(next, a.lastMet + options_.endAfter);
            }
            nextEndCheck_ = next;
            trimLocked();
        }
        lines.swap(pendingLines_);
        markWorkLocked();
    }
    for (const std::string& line : lines) options_.log(line);
}

void AlertEngine::endLocked(AlertRecord& a, double time, const char* why) {
    if (a.ended) return;
    a.ended = time;
    --activeCount_;
    if (auto held = byObject_.find(a.object); held != byObject_.end()) {
        std::erase(held->second, &a);
        if (held->second.empty()) byObject_.erase(held);
    }
    pendingLines_.push_back(fmt::format("Alert ended: {}: {} {}", a.rule, a.object, why));
}

void AlertEngine::trimLocked() {
    std::size_t ended = alerts_.size() - activeCount_;
    for (auto it = alerts_.begin(); it != alerts_.end() && ended > options_.keepEnded;) {
        if (it->second.ended) {
            it = alerts_.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
}

void AlertEngine::markWorkLocked() {
    perLine_.linesPending.store(!pendingLines_.empty(), std::memory_order_release);
    perLine_.endCheckDue.store(activeCount_ > 0 ? nextEndCheck_ : std::numeric_limits<double>::infinity(),
                               std::memory_order_release);
    perLine_.idle.store(set_->rules.empty(), std::memory_order_release);
}

}  // namespace tarvelo
