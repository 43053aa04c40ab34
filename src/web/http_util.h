#pragma once
// Small pieces of HTTP handling that need no socket: URL decoding, query strings, content
// negotiation, gzip, content types, the local-client and Host checks and the static-file lookup.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarvelo {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Percent-decoding; with `plusIsSpace` a '+' reads as a space (query strings). A '%' that is not
// followed by two hex digits stays as it is.
std::string urlDecode(std::string_view in, bool plusIsSpace);
// "a=1&b=&c" -> {a:1, b:"", c:""}, every name and value decoded, repeated names kept in order.
QueryParams parseQuery(std::string_view query);
std::optional<std::string> firstParam(const QueryParams& q, std::string_view name);
std::vector<std::string> allParams(const QueryParams& q, std::string_view name);

// Whether an Accept-Encoding header admits gzip (a q-value of 0 refuses it).
bool acceptsGzip(std::string_view acceptEncoding);
// gzip-framed deflate of `data` at `level` (1..9).
std::string gzipCompress(std::string_view data, int level);
std::string gunzip(std::string_view data);  // for checks and tests

// Content type chosen by file extension; unknown ones are application/octet-stream.
std::string contentTypeFor(const std::filesystem::path& file);
// A whole file's bytes; none when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

// A peer address that counts as this machine: exactly "127.0.0.1" or "::1".
bool isLocalPeer(std::string_view peerAddress);
// A Host header that names a loopback host: 127.0.0.1, localhost or [::1], with any port.
bool isLoopbackHost(std::string_view host);
// Whether a Content-Type header names application/json (parameters such as charset allowed).
bool isJsonContentType(std::string_view contentType);

// The truth of a JSON value: false, null, 0, "", [] and {} are false; all else is true.
bool truthy(const nlohmann::json& v);

// The regular file that `relative` (a decoded URL path below /static/) names inside `root`, or
// nothing when it does not exist or would lie outside root ("..", absolute parts, links leading out).
std::optional<std::filesystem::path> resolveStaticFile(const std::filesystem::path& root,
                                                       std::string_view relative);

}  // namespace tarvelo
