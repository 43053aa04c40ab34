/*
 * Lists the serial ports through libserialport, copying names and descriptions into plain strings.
 */
#include "launcher_gui/serial_ports.h"

#include <libserialport.h>

namespace tarvelo {

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) return ports;
    for (sp_port** p = list; p && *p; ++p) {
        SerialPortInfo info;
        if (const char* name = sp_get_port_name(*p)) info.device = name;
        if (const char* desc = sp_get_port_description(*p)) info.description = desc;
        if (!info.device.empty()) ports.push_back(std::move(info));
    }
    // The names and descriptions belong to this list, so it is freed only after they are copied.
    sp_free_port_list(list);
    return ports;
}

}  // namespace tarvelo
