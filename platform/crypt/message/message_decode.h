// Decoding PKCS#7 messages: the type, the content and the certificates they carry.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/errors.h"

#include "platform/base/unique_handle.h"

struct CryptMessageObject;
using HCRYPTMSG = CryptMessageObject*;

// Message types.
constexpr DWORD CMSG_DATA = 1;
constexpr DWORD CMSG_SIGNED = 2;
constexpr DWORD CMSG_ENVELOPED = 3;
constexpr DWORD CMSG_SIGNED_AND_ENVELOPED = 4;
constexpr DWORD CMSG_HASHED = 5;
constexpr DWORD CMSG_ENCRYPTED = 6;

// CryptMsgGetParam parameters.
constexpr DWORD CMSG_TYPE_PARAM = 1;
constexpr DWORD CMSG_CONTENT_PARAM = 2;
constexpr DWORD CMSG_INNER_CONTENT_TYPE_PARAM = 4;
constexpr DWORD CMSG_SIGNER_COUNT_PARAM = 5;
constexpr DWORD CMSG_CERT_COUNT_PARAM = 11;
constexpr DWORD CMSG_CERT_PARAM = 12;
constexpr DWORD CMSG_CRL_COUNT_PARAM = 13;
constexpr DWORD CMSG_CRL_PARAM = 14;

constexpr DWORD CRYPT_E_INVALID_MSG_TYPE = 0x80091004;
constexpr DWORD CRYPT_E_INVALID_INDEX = 0x80091008;
constexpr DWORD CRYPT_E_STREAM_MSG_NOT_READY = 0x80091010;

struct CMSG_STREAM_INFO;
struct CERT_INFO;

extern "C" {
// A message to decode; msgType 0 takes the type from the message, another value
// requires it. Streaming and recipient information are not supported (must be null).
LZAPI HCRYPTMSG CryptMsgOpenToDecode(DWORD encodingType, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY provider,
                                     CERT_INFO* recipientInfo, CMSG_STREAM_INFO* streamInfo);
// Collects bytes; the final update decodes them. Not a PKCS#7 ContentInfo:
// CRYPT_E_ASN1_BADTAG, CRYPT_E_ASN1_EOD or CRYPT_E_ASN1_CORRUPT; another type than
// the one asked for: CRYPT_E_INVALID_MSG_TYPE; after the final update: CRYPT_E_MSG_ERROR.
LZAPI BOOL CryptMsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD size, BOOL final);
// CMSG_TYPE_PARAM, CMSG_CERT_COUNT_PARAM, CMSG_CRL_COUNT_PARAM, CMSG_SIGNER_COUNT_PARAM
// (DWORDs), CMSG_CERT_PARAM and CMSG_CRL_PARAM (the DER of entry index;
// CRYPT_E_INVALID_INDEX past the end), CMSG_CONTENT_PARAM (the inner content's
// bytes), CMSG_INNER_CONTENT_TYPE_PARAM (dotted identifier with terminator). Two
// calls. Before the final update: CRYPT_E_STREAM_MSG_NOT_READY; a parameter the
// message type lacks: CRYPT_E_INVALID_MSG_TYPE.
LZAPI BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* data, DWORD* dataSize);
LZAPI HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG message);
// Gives up one reference; null is allowed.
LZAPI BOOL CryptMsgClose(HCRYPTMSG message);
}

namespace lz {
using CryptMessagePtr = UniqueHandle<HandleTraits<HCRYPTMSG, CryptMsgClose>>;
} // namespace lz
