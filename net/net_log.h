// Where the transport writes its log records. Until the process logger is
// attached (SetNetLogSink), records are dropped and results are unaffected.
#pragma once

#include <string>

enum class NetLogLevel { debug, error };

using NetLogSink = void (*)(NetLogLevel level, const std::string& text);

// Installs the sink (null detaches it); returns the previous one.
NetLogSink SetNetLogSink(NetLogSink sink);

// Writes one record through the sink, if any. Never throws.
void NetLog(NetLogLevel level, const std::string& text) noexcept;
