// Per-thread error records.
#pragma once

#include "platform/com/interfaces.h"

extern "C" {
LZAPI HRESULT CreateErrorInfo(ICreateErrorInfo** record);
// Replaces the calling thread's current record (null clears it); reserved must be 0.
LZAPI HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* record);
// Hands out and clears the current record: S_FALSE and null when there is none.
LZAPI HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** record);
}
