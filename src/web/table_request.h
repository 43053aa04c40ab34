#pragma once
// The traffic table's question as /api/objects takes it from the query string: `sort` (a row
// member), `order` ("asc" or "desc"), `filter` (text), `hide` (icon names, comma-separated,
// repeatable), `offset`, `count` and `locate` (ids, repeatable). Asked without any of them the
// route answers the whole list as it always has.

#include <optional>

#include "store/table_page.h"
#include "web/http_util.h"

namespace tarvelo {

// Nothing when the query asks none of the table's own parameters. Throws RequestError.
std::optional<TableQuery> readTableQuery(const QueryParams& query);

}  // namespace tarvelo
