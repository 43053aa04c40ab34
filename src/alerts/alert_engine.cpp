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
constexpr int COARSE_ROWS = 180;
constexpr int COARSE_COLS = 360;
constexpr int FINE = 16;
constexpr int FINE_ROWS = COARSE_ROWS * FINE;
constexpr int FINE_COLS = COARSE_COLS * FINE;
// A rule whose box spans more one-degree cells than this is checked everywhere by its box alone,
// so that a continent-sized zone does not cost megabytes of cells.
constexpr int MAX_RULE_COARSE_CELLS = 64;

int fineRow(double lat) {
    return std::clamp(static_cast<int>(std::floor((lat + 90.0) * FINE)), 0, FINE_ROWS - 1);
}
int fineCol(double lon) {
    return std::clamp(static_cast<int>(std::floor((normalisedLon(lon) + 180.0) * FINE)), 0, FINE_COLS - 1);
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
        const std::int32_t block = coarse[static_cast<std::size_t>((r / FINE) * COARSE_COLS + c / FINE)];
        if (block >= 0)
            mask |= fine[static_cast<std::size_t>(block) * FINE * FINE + (r % FINE) * FINE + c % FINE];
        std::uint64_t inBox = 0;
        for (std::uint64_t m = mask; m; m &= m - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(m));
            if (boxes[i].contains(p)) inBox |= std::uint64_t{1} << i;
        }
        return inBox;
    }
    std::optional<std::size_t> indexOf(std::uint64_t serial) const {
        for (std::size_t i = 0; i < serials.size(); ++i)
            if (serials[i] == serial) return i;
        return std::nullopt;
    }
    void mark(int r0, int r1, int c0, int c1, std::uint64_t bit) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                std::int32_t& block = coarse[static_cast<std::size_t>((r / FINE) * COARSE_COLS + c / FINE)];
                if (block < 0) {
                    block = static_cast<std::int32_t>(fine.size() / (FINE * FINE));
                    fine.resize(fine.size() + FINE * FINE, 0);
                }
                fine[static_cast<std::size_t>(block) * FINE * FINE + (r % FINE) * FINE + c % FINE] |= bit;
            }
    }
    void build() {
        boxes.clear();
        coarse.clear();
        fine.clear();
        everywhere = 0;
        if (rules.empty()) return;
        coarse.assign(static_cast<std::size_t>(COARSE_ROWS * COARSE_COLS), -1);
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const LatLonBox box = boundsOf(rules[i].zone);
            boxes.push_back(box);
            const std::uint64_t bit = std::uint64_t{1} << i;
            const int r0 = fineRow(box.south), r1 = fineRow(box.north);
            const int w = fineCol(box.west), e = box.east >= 180.0 ? FINE_COLS - 1 : fineCol(box.east);
            const bool wraps = box.west > box.east;
            const int cols = wraps ? FINE_COLS - w + e + 1 : e - w + 1;
            if ((r1 - r0 + 1) / FINE * (cols / FINE) > MAX_RULE_COARSE_CELLS) {
                everywhere |= bit;
                continue;
            }
            if (!wraps) {
                mark(r0, r1, w, e, bit);
            } else {
                mark(r0, r1, w, FINE_COLS - 1, bit);
                mark(r0, r1, 0, e, bit);
            }
        }
    }
};

AlertEngine::AlertEngine(AlertEngineOptions options)
    : options_(std::move(options)), set_(std::make_unique<RuleSet>()) {
    if (!options_.log) options_.log = [](const std::string& line) { eventLog().warning("%s", line); };
}

AlertEngine::~AlertEngine() = default;

void AlertEngine::setRules(std::vector<AlertRule> rules) {
    if (rules.size() > MAX_ALERT_RULES) throw RuleError(fmt::format("more than {} rules", MAX_ALERT_RULES));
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
    set_ = std::move(next);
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
    if (idle_.load(std::memory_order_acquire)) return;
    const LatLon p{m.lat, m.lon};
    std::lock_guard lk(lock_);
    std::uint64_t candidates = set_->candidates(p);
    // An object that meets no rule changes nothing: its alerts, if any, wait for settle() to end them.
    if (!candidates) return;

    const ObjectFacts facts = factsOf(m.record, m.altitude);
    std::uint64_t met = 0;
    for (; candidates; candidates &= candidates - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
        if (meets(set_->rules[i], p, facts)) met |= std::uint64_t{1} << i;
    }
    if (!met) return;
    auto held = byObject_.find(m.key);
    if (held != byObject_.end()) {
        for (std::uint64_t id : held->second) {
            AlertRecord& a = alerts_.at(id);
            const auto i = set_->indexOf(a.ruleSerial);
            if (!i || !(met & (std::uint64_t{1} << *i))) continue;
            a.lastMet = m.time;
            a.position = p;
            a.altitude = facts.altitude;
            a.system = std::string(facts.system);
            met &= ~(std::uint64_t{1} << *i);
        }
    }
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
        if (held == byObject_.end()) held = byObject_.try_emplace(std::string(m.key)).first;
        held->second.push_back(a.id);
        pendingLines_.push_back(fmt::format("Alert: {}: {} entered the zone {}", rule.name, a.object,
                                            describeMatch(rule, p, facts)));
        if (activeCount_ == 0) nextEndCheck_ = a.lastMet + options_.endAfter;
        ++activeCount_;
        alerts_.emplace(a.id, std::move(a));
    }
    markWorkLocked();
}

void AlertEngine::gone(std::string_view key, double time) {
    std::lock_guard lk(lock_);
    if (byObject_.empty()) return;
    auto held = byObject_.find(key);
    if (held == byObject_.end()) return;
    const std::vector<std::uint64_t> ids = held->second;
    for (std::uint64_t id : ids) endLocked(alerts_.at(id), time, "is no longer on the map");
    trimLocked();
    markWorkLocked();
}

void AlertEngine::settle(const Clock& clock) {
    if (!work_.load(std::memory_order_acquire)) return;
    const double time = clock.wallNow();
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
        std::erase(held->second, a.id);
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
    work_.store(activeCount_ > 0 || !pendingLines_.empty(), std::memory_order_release);
    idle_.store(set_->rules.empty(), std::memory_order_release);
}

}  // namespace tarvelo
