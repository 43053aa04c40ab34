#pragma once
// One HTTP connection: reads requests, has the application answer them on a worker, writes the
// answers, and hands the connection to the live stream when a page asks for /ws/aircraft.

#include "web/server_context.h"

namespace tarvelo {

// `peer` is the address the connection came from, whose place (ServerContext::takePeerPlace) the
// session gives back when it ends.
awaitable<void> httpSession(ServerContext& context, tcp::socket socket, asio::ip::address peer);

}  // namespace tarvelo
