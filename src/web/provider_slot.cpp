#include "web/provider_slot.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace tarvelo {
namespace {

std::mutex _PROVIDER_LOCK;  // guards creation of the store, num1, the recorder and the factory
std::vector<SourceConfiguration> num1;
ProviderFactory factory;
std::shared_ptr<LineRecorder> recorder;
std::shared_ptr<ObjectObserver> storeObserver;
// Read without the lock on the fast path, so published with release and read with acquire.
std::atomic<std::shared_ptr<TrafficProvider>> PROVIDER;

}  // namespace

std::shared_ptr<TrafficProvider> get_provider() {
    if (auto p = PROVIDER.load(std::memory_order_acquire)) return p;
    std::lock_guard lk(_PROVIDER_LOCK);
    if (auto p = PROVIDER.load(std::memory_order_acquire)) return p;
    auto created = factory ? factory(num1) : makeStoreProvider(num1, recorder, storeObserver);
    PROVIDER.store(created, std::memory_order_release);
    return created;
}

std::shared_ptr<TrafficProvider> currentProvider() {
    std::lock_guard lk(_PROVIDER_LOCK);
    return PROVIDER.load(std::memory_order_acquire);
}

void setSourceList(std::vector<SourceConfiguration> configs) {
    std::lock_guard lk(_PROVIDER_LOCK);
    num1 = std::move(configs);
}

void setLineRecorder(std::shared_ptr<LineRecorder> r) {
    std::lock_guard lk(_PROVIDER_LOCK);
    recorder = std::move(r);
}

std::vector<SourceConfiguration> sourceList() {
    std::lock_guard lk(_PROVIDER_LOCK);
    return num1;
}

void clearProvider() {
    std::lock_guard lk(_PROVIDER_LOCK);
    PROVIDER.store(nullptr, std::memory_order_release);
}

void setStoreObserver(std::shared_ptr<ObjectObserver> observer) {
    std::lock_guard lk(_PROVIDER_LOCK);
    storeObserver = std::move(observer);
}

void setProviderFactory(ProviderFactory f) {
    std::lock_guard lk(_PROVIDER_LOCK);
    factory = std::move(f);
}

}  // namespace tarvelo
