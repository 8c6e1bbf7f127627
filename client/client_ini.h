// A client's settings read from an INI file:
//
//   user=...            password=...   (may be "_ENCODE_" text)
//   ip=...              port=443       home=.      heartbeat=60
//   [proxy]
//   ip=...  port=0  user=...  password=...   (proxy password as written)
//
// Keys and section names ignore letter case. A missing key, or an integer
// key whose text is not an int32, gives its default; ip defaults to the
// default server endpoint.
#pragma once

#include <string>

#include "net/vr_client_config.h"

// Throws std::runtime_error "can't found {path}!" when the path does not
// exist and "parse {path} error:{reader's message}" when the file cannot be
// read or is not INI; other failures of the file system's status query
// throw std::filesystem::filesystem_error. A malformed "_ENCODE_" password
// throws the password decoder's error.
VRClientConfig LoadClientIni(const std::string& path);
