// AsyncLogout: Client.async_logout. It logs out while it starts (as
// Client.logout does: the connection is closed and dropped) and is
// complete at once with the Python int 0; it sends nothing.
#pragma once

#include "client/async/async_op.h"
#include "runtime/vrq_api.h"

class VRQ_LOCAL AsyncLogout : public AsyncOp {
public:
    explicit AsyncLogout(Client* owner) : AsyncOp(owner) {}

    // With an attached thread state.
    OpFuture start() override;
};
