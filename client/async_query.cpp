/*
 * Hands the decoded result of an asynchronous query to MarkQueryResult.
 */
#include "client/async_query.h"

#include "client/query_request.h"

void AsyncQuery::decoded(VRResultValue& result) { MarkQueryResult(result); }
