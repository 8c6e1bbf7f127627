#include "client/requests/request_checks.h"

#include "client/results/result_value.h"
#include "net/packet.h"

std::size_t ServiceNameCapacity() { return sizeof(tagPROTOCOLHEADER::event_name); }

const char* ServiceNameRefusal(std::string_view gbk_name) {
    // A name of exactly the field's size fills it without a terminating NUL,
    // which the header allows.
    if (gbk_name.size() > ServiceNameCapacity()) return kServiceNameTooLongMessage;
    return NulRefusal(gbk_name, kServiceNameNulMessage);
}

void RefuseRequest(VRResultValue& result, const char* message) {
    result.errorno = kRefusedRequest;
    result.errormsg = message;
}
