#pragma once
// The web service's module state around the traffic store: the source list `sourceConfigs` from which the
// store is built and the store slot `PROVIDER`, filled on the first request that needs traffic.
//
// Start-up sets sourceConfigs once; the launcher's server controller sets sourceConfigs and empties the slot before
// every start (only while no server runs), so that each start builds a fresh store.

#include <functional>
#include <memory>
#include <vector>

#include "config/source_config.h"
#include "web/traffic_provider.h"

namespace tarvelo {

using ProviderFactory =
    std::function<std::shared_ptr<TrafficProvider>(const std::vector<SourceConfiguration>&)>;

// The one store, created from sourceConfigs on first use. Concurrent first calls build exactly one store;
// a failing construction reaches the caller and leaves the slot empty for the next try.
std::shared_ptr<TrafficProvider> get_provider();

// The store in the slot, or null; never creates one (the launcher's Stop reads it this way).
std::shared_ptr<TrafficProvider> currentProvider();

void setSourceList(std::vector<SourceConfiguration> configs);  // sourceConfigs
// Where the next store built here records every received line; null: it does not record.
void setLineRecorder(std::shared_ptr<LineRecorder> recorder);
std::vector<SourceConfiguration> sourceList();
// Empties the slot. The store that was there keeps running until someone calls its stop().
void clearProvider();

// Who the stores built by get_provider report moved and vanished objects to (the alert rules).
void setStoreObserver(std::shared_ptr<ObjectObserver> observer);

// Replaces how get_provider builds the store (the real TrafficService by default); an empty
// function restores the default. Used where a test needs a store with answers of its own.
void setProviderFactory(ProviderFactory factory);

}  // namespace tarvelo
