#pragma once
// The routes of the map server as one table: method, path, who may use it and the handler.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

struct HttpRequest;
struct HttpResponse;
class LazyTrafficService;

// Who may use a route. The local-only routes want a local peer and a Host that names a loopback
// host, so that a page loaded from elsewhere cannot reach them through a DNS name rebound to
// 127.0.0.1; those that change something also want a JSON request, since a form on another site
// can post text/plain or form data without asking the browser's permission.
enum class RouteAccess { Open, LocalOnly, LocalJson };

// What a handler is given.
struct RouteCall {
    const HttpRequest& request;
    // The traffic of the server that carried the request.
    LazyTrafficService& traffic;
    // The request's body as a JSON object for routes that read one; null for the others.
    const nlohmann::json& body;
};

struct Route {
    std::string_view method;
    // A path other than "/" that ends in '/' stands for every path below it.
    std::string_view path;
    RouteAccess access = RouteAccess::Open;
    // The body must be a JSON object; checked before the access, so that an unreadable body is
    // a 422 whoever sends it.
    bool readsJsonBody = false;
    std::function<HttpResponse(const RouteCall&)> handler;
};

class RouteTable {
  public:
    void add(Route route) { routes_.push_back(std::move(route)); }

    // The answer of the route for the request's path and method, 405 when the path is known for
    // other methods only, nothing when no route has the path. `local`: the request passed the
    // local-only checks of peer and Host.
    std::optional<HttpResponse> dispatch(const HttpRequest& request, LazyTrafficService& traffic,
                                         bool local) const;

  private:
    std::vector<Route> routes_;
};

}  // namespace tarvelo
