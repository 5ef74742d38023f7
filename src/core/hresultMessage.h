#pragma once
// The message text of a COM / Win32 result code, in UTF-8.

#include "core/qvComTypes.h"
#include "core/qvUtf8String.h"

// The system's text for the code (a fixed English table where there is no
// Windows message table), without its trailing line break; otherwise
// "IDispatch error #N" for 0x80040201..0x8004FFFF, else "Unknown error 0x..."
// with the code as 32-bit unsigned hexadecimal.
qvUtf8String getHRESULTMessage(const HRESULT& code);
