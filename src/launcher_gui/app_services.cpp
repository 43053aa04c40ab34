// Interim: stands in for the configuration loader and application paths until they land on main.
#include "launcher_gui/app_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tarvelo::gui {

namespace {

std::optional<SourceConfiguration> fromMapping(const YAML::Node& m) {
    if (!m.IsMap()) throw std::runtime_error("configuration entry is not a mapping");
    auto has = [&](const char* k) { return static_cast<bool>(m[k]); };
    if (has("topics") && has("broker") && has("port") && has("username") && has("password") &&
        has("websocket") && has("tls")) {
        MqttConfiguration c;
        c.broker = m["broker"].as<std::string>();
        c.port = m["port"].as<long long>();
        if (!m["username"].IsNull()) c.username = m["username"].as<std::string>();
        if (!m["password"].IsNull()) c.password = m["password"].as<std::string>();
        if (m["topics"].IsSequence())
            c.topics = m["topics"].as<std::vector<std::string>>();
        else
            c.topics = {m["topics"].as<std::string>()};
        c.websocket = m["websocket"].as<bool>();
        c.tls = m["tls"].as<bool>();
        return c;
    }
    if (has("port") && has("baudrate"))
        return SerialConfiguration{m["port"].as<std::string>(), m["baudrate"].as<long long>()};
    if (has("ip") && has("port"))
        return TcpConfiguration{m["ip"].as<std::string>(), m["port"].as<long long>()};
    if (has("filepath")) return PipeConfiguration{m["filepath"].as<std::string>()};
    return std::nullopt;
}

std::filesystem::path exeDir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : p.parent_path();
}

}  // namespace

std::optional<std::vector<SourceConfiguration>> loadConfigFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), path);
    std::stringstream ss;
    ss << in.rdbuf();
    YAML::Node doc = YAML::Load(ss.str());
    std::vector<SourceConfiguration> out;
    if (doc.IsSequence()) {
        for (const auto& e : doc) {
            auto c = fromMapping(e);
            if (!c) return std::nullopt;
            out.push_back(*c);
        }
    } else {
        auto c = fromMapping(doc);
        if (!c) return std::nullopt;
        out.push_back(*c);
    }
    return out;
}

std::string logFolder() {
    return exeDir().string();
}

std::optional<std::string> lanAddress() {
    return std::nullopt;
}

std::string windowIconPath() {
    return (exeDir() / "static" / "icon1.ico").string();
}

}  // namespace tarvelo::gui
