#pragma once
// Source configurations from YAML mappings, from a configuration file and from the
// positional arguments of the command line.

#include <yaml-cpp/yaml.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/program_settings.h"
#include "config/source_config.h"
#include "support/errors.h"

namespace tarvelo {

// configurationFromYaml's failure for a mapping that lacks one of the kind's keys: the mapping is then of
// another kind.
class MissingKeyError : public Error {
  public:
    explicit MissingKeyError(const std::string& key) : Error("missing key: " + key), key(key) {}
    std::string key;
};

// One source kind's configuration from a mapping. Throws MissingKeyError when a key of the kind is
// absent (a null value counts as present), ConfigError when a value cannot stand in its field.
template <typename Configuration>
Configuration configurationFromYaml(const YAML::Node& mapping);
template <>
MqttConfiguration configurationFromYaml<MqttConfiguration>(const YAML::Node& mapping);
template <>
SerialConfiguration configurationFromYaml<SerialConfiguration>(const YAML::Node& mapping);
template <>
TcpConfiguration configurationFromYaml<TcpConfiguration>(const YAML::Node& mapping);
template <>
PipeConfiguration configurationFromYaml<PipeConfiguration>(const YAML::Node& mapping);

// The first kind (MQTT, serial, TCP, pipe) whose keys the mapping holds, or nullopt after printing
// the rejection (password masked) to `out`. Throws ConfigError for a value that is not a mapping.
std::optional<SourceConfiguration> loadSourceConfiguration(const YAML::Node& mapping,
                                                           std::ostream& out = std::cout);

// A mapping or a list of mappings, in order; nullopt when an entry matches no kind (later entries
// are not looked at). An entry that matches no kind but holds the program's settings
// (program_settings.h) gives no source and is no rejection. Throws ConfigError for an entry or top
// level that is not a mapping.
std::optional<std::vector<SourceConfiguration>> loadSourcesConfiguration(const YAML::Node& top,
                                                                         std::ostream& out = std::cout);

// Reads the YAML file at `path` and loads it as above, and its program settings into `settings`
// when given. Throws ConfigError, its message beginning with the path, when the file cannot be
// read, is not valid YAML, does not have the right shape or holds a setting that cannot stand.
std::optional<std::vector<SourceConfiguration>> loadConfigFile(const std::string& path,
                                                               std::ostream& out = std::cout,
                                                               ProgramSettings* settings = nullptr);

// The sources named by the positional arguments (`argv` with the program name first, options
// already taken out), or nullopt when they name none. Configurations made from the arguments themselves
// are printed to `out`. Throws ConfigError (a file as above, a port or baud rate that is not a whole
// number). A file's program settings go to `settings` when given.
std::optional<std::vector<SourceConfiguration>> loadConfig(const std::vector<std::string>& argv,
                                                           std::ostream& out = std::cout,
                                                           ProgramSettings* settings = nullptr);

}  // namespace tarvelo
