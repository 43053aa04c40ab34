#pragma once
// One HTTP connection: reads requests, has the application answer them on a worker, writes the
// answers, and hands the connection to the live stream when a page asks for /ws/aircraft.

#include "web/server_context.h"

namespace tarvelo {

awaitable<void> httpSession(ServerContext& context, tcp::socket socket);

}  // namespace tarvelo
