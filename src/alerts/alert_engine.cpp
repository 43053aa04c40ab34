#include "alerts/alert_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "support/log.h"

namespace tarvelo {

namespace {

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr std::uint64_t bit(std::size_t rule) {
    return std::uint64_t{1} << rule;
}

template <typename Fn>
void forEachBit(std::uint64_t mask, Fn&& fn) {
    for (; mask; mask &= mask - 1) fn(static_cast<std::size_t>(std::countr_zero(mask)));
}

}  // namespace

AlertEngine::AlertEngine(AlertEngineOptions options)
    : options_(std::move(options)), set_(std::make_unique<RuleSet>()) {
    perLine_.current.store(set_.get(), std::memory_order_seq_cst);
    if (!options_.log) options_.log = [](const std::string& line) { eventLog().warning("%s", line); };
}

AlertEngine::~AlertEngine() = default;

void AlertEngine::setRules(std::vector<AlertRule> rules) {
    if (rules.size() > kMaxAlertRules) throw RuleError(fmt::format("more than {} rules", kMaxAlertRules));
    // The zones' cells are built before the lock: the parse threads go on meanwhile.
    auto next = std::make_unique<RuleSet>(RuleSet{RuleMatcher(std::move(rules)), {}});
    std::unique_ptr<RuleSet> unused;  // freed after the lock is released
    std::lock_guard lk(lock_);
    const std::vector<AlertRule>& was = set_->matcher.rules();
    const std::vector<AlertRule>& now = next->matcher.rules();
    // A rule that stays exactly as it was keeps its alerts; a changed one is a new rule.
    std::array<int, kMaxAlertRules> placeNow{};  // per old rule: its place in the new set, or -1
    placeNow.fill(-1);
    std::vector<RuleState> states(now.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        std::uint64_t serial = 0;
        for (std::size_t j = 0; j < was.size() && !serial; ++j)
            if (placeNow[j] < 0 && was[j] == now[i]) {
                placeNow[j] = static_cast<int>(i);
                serial = set_->serials[j];
                states[i] = ruleStates_[j];
            }
        next->serials.push_back(serial ? serial : nextRuleSerial_++);
    }
    const double time = wallNow();
    for (std::size_t j = 0; j < was.size(); ++j)
        if (placeNow[j] < 0 && ruleStates_[j].counted)
            pendingLines_.push_back(fmt::format(
                "Alert ended: {}: {} objects counted beyond the {} listed (the rule was changed or removed)",
                was[j].name, ruleStates_[j].counted, options_.listedPerRule));
    // Each object's alerts: those of rules that went end, the others follow their rule's new place.
    std::uint64_t gone = 0;
    for (std::size_t j = 0; j < was.size(); ++j)
        if (placeNow[j] < 0) gone |= bit(j);
    auto remap = [&](std::uint64_t mask) {
        std::uint64_t out = 0;
        forEachBit(mask & ~gone, [&](std::size_t j) { out |= bit(static_cast<std::size_t>(placeNow[j])); });
        return out;
    };
    for (auto it = byObject_.begin(); it != byObject_.end();) {
        Tracked& t = it->second;
        // The counted ones were written above, one line per rule.
        endLocked(t, t.active & gone, time, "(the rule was changed or removed)", false);
        t.active = remap(t.active);
        t.listed = remap(t.listed);
        t.metLast = remap(t.metLast);
        for (Tracked::Earlier& e : t.earlier) e.rule = static_cast<std::uint32_t>(placeNow[e.rule]);
        for (Tracked::Listed& l : t.listedAlerts) l.rule = static_cast<std::uint32_t>(placeNow[l.rule]);
        it = t.active ? std::next(it) : byObject_.erase(it);
    }
    // An emptied table gives its buckets back too.
    if (byObject_.empty()) decltype(byObject_){}.swap(byObject_);
    ruleStates_ = std::move(states);
    std::unique_ptr<RuleSet> old = std::move(set_);
    set_ = std::move(next);
    perLine_.current.store(set_.get(), std::memory_order_seq_cst);
    // Every object's next move is checked under the new rules, however soon it comes.
    perLine_.rulesSince.store(perLine_.latestMove.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // A moved() call that began before the store above may still read the old set.
    if (perLine_.moving.load(std::memory_order_seq_cst)) {
        retired_.push_back(std::move(old));
        perLine_.retiredPending.store(true, std::memory_order_release);
    } else {
        unused = std::move(old);
    }
    trimLocked();
    markWorkLocked();
}

std::vector<AlertRule> AlertEngine::rules() const {
    std::lock_guard lk(lock_);
    return set_->matcher.rules();
}

std::vector<Alert> AlertEngine::alerts() const {
    std::lock_guard lk(lock_);
    std::vector<Alert> out;
    out.reserve(alerts_.size());
    for (const auto& [id, a] : alerts_) out.push_back(a);
    return out;
}

AlertPage AlertEngine::alertPage(std::size_t count, std::optional<std::uint64_t> before) const {
    std::lock_guard lk(lock_);
    AlertPage page;
    page.total = alerts_.size();
    page.active = activeCount_;
    auto end = before ? alerts_.lower_bound(*before) : alerts_.end();
    auto begin = end;
    for (std::size_t n = 0; n < count && begin != alerts_.begin(); ++n) --begin;
    page.alerts.reserve(static_cast<std::size_t>(std::distance(begin, end)));
    for (auto it = begin; it != end; ++it) page.alerts.push_back(it->second);
    const std::vector<AlertRule>& rules = set_->matcher.rules();
    for (std::size_t i = 0; i < ruleStates_.size(); ++i) {
        const RuleState& s = ruleStates_[i];
        page.counted += s.counted;
        if (s.listed || s.counted) page.rules.push_back({rules[i].name, s.listed, s.counted});
    }
    return page;
}

std::size_t AlertEngine::trackedObjects() const {
    std::lock_guard lk(lock_);
    return byObject_.size();
}

bool AlertEngine::checkedRecently(const ObjectMove& m) const {
    // The object's move before this one came in the same period, after the rules were set: that
    // one, or one before it in the period, was checked. The time of the move before is that of the
    // object's track, kept to the millisecond (and pushed on by one when two fall in the same one),
    // so only one clearly inside the period counts: the first move in a period is always checked.
    constexpr double kSlack = 0.01;
    const double period = options_.recheckAfter;
    const double start = std::floor(m.time / period) * period;
    return m.previousTime >= start + kSlack && m.previousTime <= m.time &&
           m.previousTime > perLine_.rulesSince.load(std::memory_order_relaxed);
}

void AlertEngine::moved(const ObjectMove& m) {
    if (perLine_.idle.load(std::memory_order_acquire)) return;
    perLine_.moveTime.store(m.time, std::memory_order_relaxed);
    perLine_.latestMove.store(m.time, std::memory_order_relaxed);
    if (checkedRecently(m)) return;
    perLine_.moving.store(true, std::memory_order_seq_cst);
    struct EndOfCall {
        AlertEngine& engine;
        ~EndOfCall() {
            engine.perLine_.moving.store(false, std::memory_order_release);
            if (engine.perLine_.retiredPending.load(std::memory_order_acquire)) engine.freeRetiredSets();
        }
    } endOfCall{*this};
    const LatLon p{m.lat, m.lon};
    // The rules are read without the lock (see perLine_.current); only a move that meets one takes it.
    const RuleSet* seen = perLine_.current.load(std::memory_order_seq_cst);
    ObjectFacts facts;
    std::uint64_t met = seen->matcher.met(p, m.record, m.altitude, facts);
    // An object that meets no rule changes nothing: its alerts, if any, wait for settle() to end them.
    if (!met) return;
    std::lock_guard lk(lock_);
    // The rules were replaced since: the bits above name the old ones.
    if (seen != set_.get()) met = set_->matcher.met(p, m.record, m.altitude, facts);
    if (met) meetLocked(m.key, met, p, facts, m.time);
}

void AlertEngine::meetLocked(std::string_view key, std::uint64_t met, LatLon p, const ObjectFacts& facts,
                             double time) {
    auto held = byObject_.find(key);
    if (held == byObject_.end()) held = byObject_.try_emplace(std::string(key)).first;
    Tracked& t = held->second;
    // Most moves of an object in its zones meet the same rules as its last one: only times change.
    if (met != t.metLast) {
        forEachBit(t.metLast & ~met, [&](std::size_t i) {
            t.earlier.push_back({static_cast<std::uint32_t>(i), t.lastTime});
        });
        std::erase_if(t.earlier, [&](const Tracked::Earlier& e) { return (met & bit(e.rule)) != 0; });
        t.metLast = met;
        if (const std::uint64_t fresh = met & ~t.active) {
            if (activeCount_ == 0) nextEndCheck_ = time + options_.endAfter;
            forEachBit(fresh, [&](std::size_t i) { startLocked(t, key, i, p, facts, time); });
            t.active |= fresh;
            markWorkLocked();
        }
    }
    t.lastTime = time;
    for (const Tracked::Listed& l : t.listedAlerts) {
        if (!(met & bit(l.rule))) continue;
        Alert& a = *l.alert;
        a.lastMet = time;
        a.position = p;
        a.altitude = facts.altitude;
        if (a.system != facts.system) a.system.assign(facts.system);
    }
}

void AlertEngine::startLocked(Tracked& t, std::string_view key, std::size_t rule, LatLon p,
                              const ObjectFacts& facts, double time) {
    const AlertRule& r = set_->matcher.rules()[rule];
    RuleState& state = ruleStates_[rule];
    ++activeCount_;
    if (state.listed >= options_.listedPerRule) {
        if (state.counted++ == 0)
            pendingLines_.push_back(fmt::format(
                "Alert: {}: more than {} objects meet the rule at once; the others are counted, not listed",
                r.name, options_.listedPerRule));
        return;
    }
    ++state.listed;
    Alert a;
    a.id = nextAlertId_++;
    a.rule = r.name;
    a.ruleSerial = set_->serials[rule];
    a.object = std::string(key);
    a.system = std::string(facts.system);
    a.position = p;
    a.altitude = facts.altitude;
    a.started = a.lastMet = time;
    pendingLines_.push_back(
        fmt::format("Alert: {}: {} entered the zone {}", r.name, a.object, describeMatch(r, p, facts)));
    const std::uint64_t id = a.id;
    Alert& stored = alerts_.emplace(id, std::move(a)).first->second;
    t.listedAlerts.push_back({static_cast<std::uint32_t>(rule), &stored});
    t.listed |= bit(rule);
}

void AlertEngine::endLocked(Tracked& t, std::uint64_t rules, double time, const char* why,
                            bool countedLines) {
    rules &= t.active;
    if (!rules) return;
    forEachBit(rules & ~t.listed, [&](std::size_t i) {
        --activeCount_;
        if (--ruleStates_[i].counted == 0 && countedLines)
            pendingLines_.push_back(fmt::format("Alert ended: {}: no object is counted beyond the {} listed",
                                                set_->matcher.rules()[i].name, options_.listedPerRule));
    });
    std::erase_if(t.listedAlerts, [&](const Tracked::Listed& l) {
        if (!(rules & bit(l.rule))) return false;
        Alert& a = *l.alert;
        a.ended = time;
        --activeCount_;
        --ruleStates_[l.rule].listed;
        pendingLines_.push_back(fmt::format("Alert ended: {}: {} {}", a.rule, a.object, why));
        return true;
    });
    std::erase_if(t.earlier, [&](const Tracked::Earlier& e) { return (rules & bit(e.rule)) != 0; });
    t.active &= ~rules;
    t.listed &= ~rules;
    t.metLast &= ~rules;
}

void AlertEngine::freeRetiredSets() {
    std::vector<std::unique_ptr<RuleSet>> sets;
    std::lock_guard lk(lock_);
    sets.swap(retired_);
    perLine_.retiredPending.store(false, std::memory_order_relaxed);
}

void AlertEngine::gone(std::string_view key, double time) {
    std::lock_guard lk(lock_);
    if (byObject_.empty()) return;
    auto held = byObject_.find(key);
    if (held == byObject_.end()) return;
    endLocked(held->second, held->second.active, time, "is no longer on the map");
    byObject_.erase(held);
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
            const double endAfter = options_.endAfter;
            for (auto it = byObject_.begin(); it != byObject_.end();) {
                Tracked& t = it->second;
                std::uint64_t due = 0;
                if (t.metLast) {
                    if (time - t.lastTime >= endAfter)
                        due |= t.metLast;
                    else
                        next = std::min(next, t.lastTime + endAfter);
                }
                for (const Tracked::Earlier& e : t.earlier) {
                    if (time - e.lastMet >= endAfter)
                        due |= bit(e.rule);
                    else
                        next = std::min(next, e.lastMet + endAfter);
                }
                endLocked(t, due, time, "left the zone");
                it = t.active ? std::next(it) : byObject_.erase(it);
            }
            if (byObject_.empty()) decltype(byObject_){}.swap(byObject_);
            nextEndCheck_ = next;
            trimLocked();
        }
        lines.swap(pendingLines_);
        markWorkLocked();
    }
    for (const std::string& line : lines) options_.log(line);
}

void AlertEngine::trimLocked() {
    std::size_t ended = alerts_.size();
    for (const RuleState& s : ruleStates_) ended -= s.listed;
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
    perLine_.idle.store(set_->matcher.empty(), std::memory_order_release);
}

}  // namespace tarvelo
