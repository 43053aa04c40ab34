#pragma once
// One page's live aircraft stream over a WebSocket: a snapshot of its view at once and then at the
// stream's cadence, and at once after every view message the page sends.

#include <boost/beast/http.hpp>

#include <memory>
#include <string>

#include "web/server_context.h"

namespace tarvelo {

// Takes over the connection of an upgrade request to /ws/aircraft; `initialView` is the view the
// request's query names (source, bounds), `compact` whether it asked for the compact encoding.
awaitable<void> liveStreamSession(ServerContext& context, std::shared_ptr<beast::tcp_stream> connection,
                                  beast::http::request<beast::http::string_body> request,
                                  StreamView initialView, bool compact);

}  // namespace tarvelo
