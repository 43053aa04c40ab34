#pragma once
// The serial ports the platform knows, for the launcher's port list.

#include <functional>
#include <string>
#include <vector>

namespace tarvelo {

struct SerialPortInfo {
    std::string device;       // "COM3", "/dev/ttyUSB0"
    std::string description;  // human-readable, may be empty
};

// In the platform's order. An enumeration failure gives an empty list.
std::vector<SerialPortInfo> listSerialPorts();

using SerialPortLister = std::function<std::vector<SerialPortInfo>()>;

}  // namespace tarvelo
