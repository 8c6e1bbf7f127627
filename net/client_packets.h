// The packets a client writes: requests with a fresh request id (plain or
// zlib-compressed), and the control packets that carry no body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bodies above kPacketLengthCeiling - 8 bytes cannot be framed: the
// builders throw std::length_error for them.
//
// Appends a request packet to `out` and returns its new request id: the
// header (magic, id, mode 0, length = length + 8, the first 20 bytes of
// `event_name`, zero-padded), the data header {type, 4, 0, 0}, the body.
int BuildRequestPacket(std::string* out, int type, const void* body, std::size_t length, const char* event_name);

// The same with the data header and body compressed (mode 5). When zlib
// cannot make them smaller than they are, the packet goes plain (mode 0),
// so a request never grows on the wire.
int BuildZipRequestPacket(std::string* out, int type, const void* body, std::size_t length,
                          const char* event_name);

// The same two with the request id given (drawn beforehand with
// NextTaskVid): the id can be handed out before the packet is built.
void AppendRequestPacket(std::string* out, std::int32_t vid, int type, const void* body, std::size_t length,
                         const char* event_name);
void AppendZipRequestPacket(std::string* out, std::int32_t vid, int type, const void* body, std::size_t length,
                            const char* event_name);

// Readies the calling thread's compressor for its next packet. Building a
// compressed packet leaves it used, and the next one renews it first, which
// costs microseconds: a thread calls this where it has time to spare, as
// after sending a request and before its reply comes. Bytes are the same
// either way.
void RenewRequestCompressor();

// The message type of the server's requests to the client, and of the
// client's answers to them.
inline constexpr std::uint32_t kClientRequestType = 1026;
// Where in the header's key-name field the last four bytes sit that an
// answer copies from its request (header bytes 56..59).
inline constexpr std::size_t kReplyKeyTailOffset = 36;
inline constexpr std::size_t kReplyKeyTailSize = 4;

// The answer to a server's client request: a header with `vid` (the
// request's id) and, at bytes 56..59, the four bytes `key_tail`, every other
// field 0 but magic, mode and length; then the data header {1026, 4, 0, 0}
// and the payload, compressed as BuildZipRequestPacket does. No request id
// is drawn. A payload that cannot be framed throws std::length_error.
std::string BuildClientReplyPacket(std::int32_t vid, const char key_tail[4], const void* payload,
                                   std::size_t length);

// A 92-byte packet with id `vid`, mode 0, length 8 and the data header
// {type, 4, 0, 0}: logout (type 3, id 0) and cancel (type 514).
std::string BuildControlPacket(std::int32_t vid, std::uint32_t type);

// The 84-byte header-only packet that tells the server to forget `vid`.
std::string BuildRemovePacket(std::int32_t vid);
