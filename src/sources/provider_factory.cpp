/*
 * Builds the line source that matches the configuration type held in the variant, and gives the
 * caller sole ownership of it.
 */
#include <type_traits>

#include "sources/line_source.h"
#include "sources/mqtt_provider.h"
#include "sources/pipe_provider.h"
#include "sources/serial_provider.h"
#include "sources/tcp_provider.h"

namespace tarvelo {

std::unique_ptr<LineSource> providerFactory(const SourceConfiguration& config, RunningFlag& running,
                                            LineQueue& queueReceive) {
    return std::visit(
        [&](const auto& c) -> std::unique_ptr<LineSource> {
            using T = std::decay_t<decltype(c)>;
            // The choice is made at compile time, so each configuration type compiles only its own
            // constructor call. The last branch takes whatever type remains, so a type added to
            // the variant needs its own branch above it.
            if constexpr (std::is_same_v<T, SerialConfiguration>)
                return std::make_unique<SerialProvider>(c, running, queueReceive);
            else if constexpr (std::is_same_v<T, TcpConfiguration>)
                return std::make_unique<TcpProvider>(c, running, queueReceive);
            else if constexpr (std::is_same_v<T, MqttConfiguration>)
                return std::make_unique<MqttProvider>(c, running, queueReceive);
            else
                return std::make_unique<PipeProvider>(c, running, queueReceive);
        },
        config);
}

}  // namespace tarvelo
