#pragma once
// One page's live aircraft stream over a WebSocket: a snapshot of its view at once and then at the
// stream's cadence, and at once after every view message the page sends.

#include <boost/beast/http.hpp>

#include <memory>
#include <string>

#include "web/server_context.h"

namespace tarvelo {

// Takes over the connection of an upgrade request to /ws/aircraft; `initialSource` is the view's
// source from the request's query.
awaitable<void> liveStreamSession(ServerContext& context, std::shared_ptr<beast::tcp_stream> connection,
                                  beast::http::request<beast::http::string_body> request,
                                  std::string initialSource);

}  // namespace tarvelo
