/*
 * Answers a request from the first route, in the order they were added, whose path and method both
 * match. A known path without a fitting method gives 405, and an unknown one gives nothing. The
 * body is read before access and content type are checked; the handler runs last.
 */
#include "web/route_table.h"

#include <nlohmann/json.hpp>

#include "support/errors.h"
#include "web/web_app.h"

namespace tarvelo {

using nlohmann::json;

namespace {

// With "/a/", both "/a/x" and "/a/" itself match but "/a" does not; "/" matches only itself.
bool pathMatches(std::string_view routePath, std::string_view path) {
    if (routePath.size() > 1 && routePath.ends_with('/')) return path.starts_with(routePath);
    return path == routePath;
}

// Parsing with exceptions off marks bad text, an empty body included, as discarded; the throw then
// leaves through dispatch.
json readJsonObjectBody(const HttpRequest& req) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded())
        throw UnreadableRequest("body", "", "Expecting value: body is not valid JSON",
                                "value_error.jsondecode");
    if (!body.is_object())
        throw UnreadableRequest("body", "", "value is not a valid dict", "type_error.dict");
    return body;
}

}  // namespace

std::optional<HttpResponse> RouteTable::dispatch(const HttpRequest& request, LazyTrafficService& traffic,
                                                 bool local) const {
    const Route* found = nullptr;
    bool pathKnown = false;
    for (const Route& r : routes_) {
        if (!pathMatches(r.path, request.path)) continue;
        pathKnown = true;
        if (r.method == request.method) {
            found = &r;
            break;
        }
    }
    if (!found) {
        if (!pathKnown) return std::nullopt;
        return jsonResponse(405, R"({"detail":"Method Not Allowed"})");
    }
    // Lives in this frame and RouteCall only refers to it, so a handler must not keep the
    // reference after returning.
    const json body = found->readsJsonBody ? readJsonObjectBody(request) : json();
    if (found->access != RouteAccess::Open && !local)
        return jsonResponse(403, R"({"detail":"Only available from the machine running the app."})");
    if (found->access == RouteAccess::LocalJson && !isJsonContentType(request.contentType))
        return jsonResponse(415, R"({"detail":"Content-Type must be application/json"})");
    return found->handler(RouteCall{request, traffic, body});
}

}  // namespace tarvelo
