/*
 * Turns a source configuration into the line source that reads it, choosing the class at compile
 * time from the type the variant holds.
 */
#include <type_traits>

#include "sources/line_source.h"
#include "sources/mqtt_source.h"
#include "sources/pipe_source.h"
#include "sources/serial_source.h"
#include "sources/tcp_source.h"

namespace tarvelo {

std::unique_ptr<LineSource> makeSource(const SourceConfiguration& config, RunningFlag& running,
                                       LineQueue& queueReceive) {
    // The lambda names its return type because std::visit needs the same one for every
    // alternative. The last branch takes whatever type is not named above it, so a new
    // configuration type needs a branch of its own.
    return std::visit(
        [&](const auto& c) -> std::unique_ptr<LineSource> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, SerialConfiguration>)
                return std::make_unique<SerialSource>(c, running, queueReceive);
            else if constexpr (std::is_same_v<T, TcpConfiguration>)
                return std::make_unique<TcpSource>(c, running, queueReceive);
            else if constexpr (std::is_same_v<T, MqttConfiguration>)
                return std::make_unique<MqttSource>(c, running, queueReceive);
            else
                return std::make_unique<PipeSource>(c, running, queueReceive);
        },
        config);
}

}  // namespace tarvelo
