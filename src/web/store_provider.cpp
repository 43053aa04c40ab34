/*
 * Puts the real TrafficService behind the TrafficProvider interface by forwarding each call to one
 * store object. makeStoreProvider has two forms: with TARVELO_HAVE_STORE defined it constructs
 * that store, otherwise it throws, and get_provider lets the exception through to its caller.
 */
#include <stdexcept>

#include "store/traffic_store.h"
#include "web/traffic_provider.h"

namespace tarvelo {

#ifdef TARVELO_HAVE_STORE
namespace {

class StoreProvider final : public TrafficProvider {
  public:
    // Every store built here runs on the system clock with default-constructed limits; only
    // sources, hooks and recorder vary.
    StoreProvider(const std::vector<SourceConfiguration>& configs, const StoreHooks& hooks,
                  std::shared_ptr<LineRecorder> recorder)
        : store_(configs, SystemClock::instance(), hooks, StoreLimits{}, std::move(recorder)) {}
    void stop() override { store_.stop(); }
    std::vector<ConnectionStatus> getConnectionStatus() const override {
        return store_.getConnectionStatus();
    }
    std::vector<AircraftEntry> getAircraft(const std::string& sourceFilter,
                                            const std::vector<std::string>& popupIds) override {
        return store_.getAircraft(sourceFilter, popupIds);
    }
    std::vector<std::string> search(const std::string& text, const std::string& sourceFilter) override {
        return store_.search(text, sourceFilter);
    }
    std::vector<ObjectRow> getObjects(const std::string& sourceFilter) override {
        return store_.getObjects(sourceFilter);
    }
    TrackAnswer getTrack(const std::string& key, const std::string& sourceFilter, double since) override {
        return store_.getTrack(key, sourceFilter, since);
    }
    StoreMetrics getMetrics() const override { return store_.getMetrics(); }
    std::uint64_t refusedObjects() const override { return store_.refusedObjects(); }

  private:
    // Held by value, so the store lives exactly as long as its provider. A request that still
    // holds the shared pointer keeps the store alive after the slot has been emptied.
    TrafficService store_;
};

}  // namespace

std::shared_ptr<TrafficProvider> makeStoreProvider(const std::vector<SourceConfiguration>& configs,
                                                   std::shared_ptr<LineRecorder> recorder,
                                                   std::shared_ptr<ObjectObserver> observer) {
    StoreHooks hooks = defaultStoreHooks();
    // Only this hook differs from the defaults. It is overwritten even when the argument is null,
    // so no default observer would remain.
    hooks.observer = std::move(observer);
    return std::make_shared<StoreProvider>(configs, hooks, std::move(recorder));
}
#else
// The store library has no implementation in this tree yet.
std::shared_ptr<TrafficProvider> makeStoreProvider(const std::vector<SourceConfiguration>&,
                                                   std::shared_ptr<LineRecorder>, std::shared_ptr<ObjectObserver>) {
    throw std::runtime_error("the traffic store is not part of this build");
}
#endif

}  // namespace tarvelo
