#pragma once
// The console printout of a source configuration. A password is never printed.

#include <iostream>
#include <string>

#include "config/source_config.h"

namespace tarvelo {

// What stands in a password's place whenever one is set, whatever its length.
inline constexpr const char* kPasswordMask = "********";

void printConfig(const SerialConfiguration& c, std::ostream& out = std::cout);
void printConfig(const TcpConfiguration& c, std::ostream& out = std::cout);
void printConfig(const PipeConfiguration& c, std::ostream& out = std::cout);
void printConfig(const MqttConfiguration& c, std::ostream& out = std::cout);
void printConfig(const SourceConfiguration& c, std::ostream& out = std::cout);

}  // namespace tarvelo
