/*
 * Writes a source's connection parameters to a stream as a labelled block, with one overload for
 * each kind and one for the variant, which passes on whichever kind it holds.
 */
#include "config/print_config.h"

#include "config/value_text.h"

namespace tarvelo {

void printConfig(const SerialConfiguration& c, std::ostream& out) {
    out << "\nConnection to serial port:\n\n"
        << " - port: " << c.port << "\n"
        << " - baudrate: " << c.baudrate << "\n\n";
}

void printConfig(const TcpConfiguration& c, std::ostream& out) {
    out << "\nConnection to TCP-IP:\n\n"
        << " - ip: " << c.ip << "\n"
        << " - port: " << c.port << "\n\n";
}

void printConfig(const PipeConfiguration& c, std::ostream& out) {
    out << "\nConnection to pipe:\n\n"
        << " - filepath: " << c.filepath << "\n\n";
}

void printConfig(const MqttConfiguration& c, std::ostream& out) {
    out << "\nConnection parameters:\n\n"
        << " - broker: " << c.broker << "\n"
        << " - port: " << c.port << "\n"
        << " - username: " << optionalText(c.username) << "\n"
        << " - password: " << (c.password ? kPasswordMask : "None") << "\n"
        << " - topics: " << listText(c.topics) << "\n"
        << " - websocket: " << boolText(c.websocket) << "\n"
        << " - tls: " << boolText(c.tls) << "\n\n";
}

void printConfig(const SourceConfiguration& c, std::ostream& out) {
    // Each kind matches its own overload exactly. A kind added to the variant needs one too, as it
    // would otherwise convert back to the variant and call this function without end.
    std::visit([&out](const auto& kind) { printConfig(kind, out); }, c);
}

}  // namespace tarvelo
