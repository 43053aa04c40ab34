#pragma once
// The program's own errors. Each message is one line that says what was refused and why; the logs,
// the page and the command line show it as it stands. The kinds below are the only ones: a catch
// site picks the kind it answers and leaves the others to the handler above it.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvelo {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A configuration that cannot be used at all: a file that cannot be read or is not valid YAML, a
// top level or entry that is not a mapping, a value of the wrong kind. One line, naming the file
// or value and what is wrong.
class ConfigError : public Error {
  public:
    using Error::Error;
};

// A missing or invalid "--port" value; the message is printed after "Error: ".
class PortOptionError : public ConfigError {
  public:
    using ConfigError::ConfigError;
};

// A missing or invalid value of "--record", "--record-max-mb", "--store-memory-mb" or "--tiles"; printed
// after "Error: " like a port error.
class ServeOptionError : public ConfigError {
  public:
    using ConfigError::ConfigError;
};

// A source that cannot be opened or read any more (a host that cannot be resolved, a refused
// connection, a serial device that went away, a pipe that cannot be read). The source logs it and
// tries again; the message is the system's reason alone, the source's name goes before it.
class SourceError : public Error {
  public:
    using Error::Error;
};

// Input a decoder does not handle (a JSON value of the wrong kind in a receiver line, a broken
// gzip stream): a receiver line is abandoned whole, records merged from it before the failure
// included.
class DecodeError : public Error {
  public:
    using Error::Error;
};

// The reason an alert rules text was refused.
class RuleError : public Error {
  public:
    using Error::Error;
};

// An alert rule's number outside the range it may take (a latitude of 95, a radius of 0); the
// message names the field. The web service answers it as a bad request.
class RuleRangeError : public RuleError {
  public:
    using RuleError::RuleError;
};

// A request parameter the web service cannot take; what() names it and says what it takes. It is
// answered with 400 and the message as the detail.
class RequestError : public Error {
  public:
    using Error::Error;
};

// A request that cannot be read at all (a required parameter missing, a body that is not a JSON
// object): answered with 422 and a detail that names where the fault is and its type.
class UnreadableRequest : public RequestError {
  public:
    // `where` is "query" or "body"; `name` the parameter, empty for the body as a whole.
    UnreadableRequest(std::string where, std::string name, const std::string& message, std::string type)
        : RequestError(message), where_(std::move(where)), name_(std::move(name)), type_(std::move(type)) {}
    const std::string& where() const { return where_; }
    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }

  private:
    std::string where_;
    std::string name_;
    std::string type_;
};

// A file the program reads or writes for itself (a served file, the recording, the alert rules)
// that cannot be opened, written or replaced.
class FileError : public Error {
  public:
    using Error::Error;
};

// An answer the program cannot write: a value JSON cannot carry (NaN, infinity), a body that
// cannot be compressed. The request fails instead of sending something broken.
class EncodeError : public Error {
  public:
    using Error::Error;
};

// The message of a caught exception, whatever its type.
inline const char* whatOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace tarvelo
