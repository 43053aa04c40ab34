/*
 * Builds the traffic store on demand and hands every caller the same shared pointer. The setters
 * only replace what the next build will read, so a store already in the slot keeps its sources,
 * recorder and observer until clearProvider makes room for a new one.
 */
#include "web/provider_slot.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace tarvelo {
namespace {

std::mutex providerLock;  // guards creation of the store, sourceConfigs, the recorder and the factory
std::vector<SourceConfiguration> sourceConfigs;
ProviderFactory factory;
std::shared_ptr<LineRecorder> recorder;
std::shared_ptr<ObjectObserver> storeObserver;
// Read without the lock on the fast path, so published with release and read with acquire.
std::atomic<std::shared_ptr<TrafficProvider>> PROVIDER;

}  // namespace

std::shared_ptr<TrafficProvider> get_provider() {
    if (auto p = PROVIDER.load(std::memory_order_acquire)) return p;
    std::lock_guard lk(providerLock);
    // A thread that waited for the lock may find the store already built by the thread before it.
    if (auto p = PROVIDER.load(std::memory_order_acquire)) return p;
    // A factory receives only the configurations; the recorder and the observer reach the default
    // store alone.
    auto created = factory ? factory(sourceConfigs) : makeStoreProvider(sourceConfigs, recorder, storeObserver);
    PROVIDER.store(created, std::memory_order_release);
    return created;
}

std::shared_ptr<TrafficProvider> currentProvider() {
    // Taking the lock makes a caller wait for a build in progress and see its store instead of
    // null.
    std::lock_guard lk(providerLock);
    return PROVIDER.load(std::memory_order_acquire);
}

void setSourceList(std::vector<SourceConfiguration> configs) {
    std::lock_guard lk(providerLock);
    sourceConfigs = std::move(configs);
}

void setLineRecorder(std::shared_ptr<LineRecorder> r) {
    std::lock_guard lk(providerLock);
    recorder = std::move(r);
}

std::vector<SourceConfiguration> sourceList() {
    std::lock_guard lk(providerLock);
    return sourceConfigs;
}

void clearProvider() {
    std::lock_guard lk(providerLock);
    PROVIDER.store(nullptr, std::memory_order_release);
}

void setStoreObserver(std::shared_ptr<ObjectObserver> observer) {
    std::lock_guard lk(providerLock);
    storeObserver = std::move(observer);
}

void setProviderFactory(ProviderFactory f) {
    std::lock_guard lk(providerLock);
    factory = std::move(f);
}

}  // namespace tarvelo
