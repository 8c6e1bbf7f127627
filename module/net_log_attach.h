// Sends the transport's log records (net/net_log.h) to the process's
// default logger (services/vrq_logging.h): debug records at debug level,
// errors at error level, each record's text as data, never as a format.
#pragma once

// Installs the sink; a record arriving while no default logger exists
// creates the console logger on demand. Returns true.
bool AttachNetLogToLogger();
