#include "client/async/async_keys.h"

#include <exception>

#include <boost/asio/post.hpp>

#include "client/client.h"
#include "client/requests/key_requests.h"
#include "client/network_threads.h"
#include "client/python_detach.h"
#include "client/requests/reply_text.h"

namespace py = pybind11;

void AsyncReplyOp::handle_result(void*, Result* result) {
    // Only a reply that arrived has an id the server still keeps.
    if (result->error == 0 && result->state == kResultNormal) {
        try {
            const boost::shared_ptr<AsyncOp> self = shared_from_this();
            const int id = result->vid;
            boost::asio::post(NetworkContext(), [self, id] { self->remove_vid(id); });
        } catch (...) {
            // The forget packet is a courtesy to the server; the value still
            // goes out.
        }
    }
    try {
        py::gil_scoped_acquire attached;
        try {
            complete(decode(*result));
        } catch (...) {
            fail(std::current_exception());
        }
    } catch (...) {
        // No thread state could be had: nothing can be delivered, and
        // nothing may leave the network thread.
    }
}

py::object AsyncReplyOp::timeout_list() {
    {
        DetachedFromPython detached;
        // A request still pending completes here, as cancelled.
        cancel_vid(vid);
    }
    return KeyFailure(kKeyTimedOut, kKeyTimedOutMessage);
}

void AsyncReplyOp::cancel_pending() { cancel_vid(vid); }

py::object AsyncAdmin::decode(Result& result) { return GbkReplyText(result.data); }

py::object AsyncDownloadList::decode(Result& result) { return Client::handle_downloadlist(&result); }

py::object AsyncDownload::decode(Result& result) { return Client::handle_download(&result); }

py::object AsyncUpload::decode(Result& result) { return Client::handle_upload(&result); }

py::object AsyncRemove::decode(Result& result) { return Client::handle_remove(&result); }
