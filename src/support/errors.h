#pragma once
// The program's own errors. Each message is one line that says what was refused and why; the logs,
// the page and the command line show it as it stands.

#include <stdexcept>

namespace tarvelo {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Input a decoder does not handle (a JSON value of the wrong kind, say): the whole line is
// abandoned, records merged from it before the failure included.
class DecodeError : public Error {
  public:
    using Error::Error;
};

// A configuration that cannot be used at all: a file that cannot be read or is not valid YAML, a
// top level or entry that is not a mapping, a value of the wrong kind. One line, naming the file
// or value and what is wrong.
class ConfigError : public Error {
  public:
    using Error::Error;
};

// A missing or invalid "--port" value; the message is printed after "Error: ".
class PortOptionError : public Error {
  public:
    using Error::Error;
};

// A missing or invalid value of "--record", "--record-max-mb", "--store-memory-mb" or "--tiles"; printed
// after "Error: " like a port error.
class RecordOptionError : public Error {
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

}  // namespace tarvelo
