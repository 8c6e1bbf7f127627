// AsyncQuery: a query awaited from Python. It runs as the call of an
// AsyncExec; a reply decoded without error marks the result as a query's,
// for presentation as a DataFrame dated by its "date" column.
#pragma once

#include "client/async/async_exec.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL AsyncQuery : public AsyncExec {
public:
    explicit AsyncQuery(Client* owner) : AsyncExec(owner) {}

protected:
    void decoded(VRResultValue& result) override;
};
