#include <type_traits>

#include "sources/line_source.h"
#include "sources/tcp_provider.h"

namespace tarvelo {

std::unique_ptr<LineSource> providerFactory(const SourceConfiguration& config, RunningFlag& running,
                                            LineQueue& queueReceive) {
    return std::visit(
        [&](const auto& c) -> std::unique_ptr<LineSource> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, TcpConfiguration>)
                return std::make_unique<TcpProvider>(c, running, queueReceive);
            else
                throw std::invalid_argument("no line source for this configuration yet");
        },
        config);
}

}  // namespace tarvelo
