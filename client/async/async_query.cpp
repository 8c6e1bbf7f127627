/*
 * Overrides the decoding hook of AsyncExec to mark the decoded result in place.
 */
#include "client/async/async_query.h"

#include "client/requests/query_request.h"

void AsyncQuery::decoded(VRResultValue& result) { MarkQueryResult(result); }
