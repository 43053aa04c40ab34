#include <stdexcept>

#include "web/traffic_provider.h"

namespace tarvelo {

#ifdef TARVELO_HAVE_STORE
namespace {

class StoreProvider final : public TrafficProvider {
  public:
    explicit StoreProvider(const std::vector<SourceConfiguration>& configs) : store_(configs) {}
    void stop() override { store_.stop(); }
    std::vector<ConnectionStatus> get_connection_status() const override {
        return store_.get_connection_status();
    }
    std::vector<AircraftEntry> get_aircraft(const std::string& sourceFilter,
                                            const std::vector<std::string>& popupIds) override {
        return store_.get_aircraft(sourceFilter, popupIds);
    }
    std::vector<std::string> search(const std::string& text, const std::string& sourceFilter) override {
        return store_.search(text, sourceFilter);
    }
    TrackAnswer get_track(const std::string& key, const std::string& sourceFilter, double since) override {
        return store_.get_track(key, sourceFilter, since);
    }
    std::uint64_t refused_objects() const override { return store_.refused_objects(); }

  private:
    QuorvaneProvider store_;
};

}  // namespace

std::shared_ptr<TrafficProvider> makeStoreProvider(const std::vector<SourceConfiguration>& configs) {
    return std::make_shared<StoreProvider>(configs);
}
#else
// The store library has no implementation in this tree yet.
std::shared_ptr<TrafficProvider> makeStoreProvider(const std::vector<SourceConfiguration>&) {
    throw std::runtime_error("the traffic store is not part of this build");
}
#endif

}  // namespace tarvelo
