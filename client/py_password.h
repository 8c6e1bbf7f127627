// Encoded passwords of client constructors and INI files, and the checksum
// of a named buffer that the module function crc32 returns.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace util {

// The clear password of "_ENCODE_" followed by hexadecimal digits (two per
// byte, either case); any other text, "_ENCODE_" alone included, comes back
// unchanged. Digits that are not hexadecimal, or an odd count of them, throw
// std::runtime_error; the message never quotes the text.
std::string DecodePasswordHexEx(const std::string& text);
// Undoes the password scramble; texts shorter than two bytes are unchanged.
std::string DecodePassword(const std::string& scrambled);

// The runtime's CRC-32 of the buffer named name (UTF-8, converted to GBK):
// only the name's first byte and its length count. Needs an attached thread
// state; bytes whose buffer cannot be read raise
// "Unable to extract bytes contents!".
std::uint32_t crc(const std::string& name, const pybind11::bytes& data);

}  // namespace util
