// The groups of the process token (GetTokenInformation with TokenGroups):
// Everyone, Users, and Administrators when the machine's user is one
// (machine.ini admin = 1). The SIDs lie in the caller's buffer after the
// group array.
#pragma once

#include "win32/system.h"

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};

struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];  // SubAuthorityCount entries
};

struct SID_AND_ATTRIBUTES {
    void* Sid;
    DWORD Attributes;
};

struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[1];  // GroupCount entries
};

inline constexpr DWORD SE_GROUP_MANDATORY = 0x1;
inline constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x2;
inline constexpr DWORD SE_GROUP_ENABLED = 0x4;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2, TokenPrivileges = 3 };

// TokenGroups only (others: ERROR_INVALID_PARAMETER); needs TOKEN_QUERY.
// A buffer too small gets nothing, `returned` the size needed and
// ERROR_INSUFFICIENT_BUFFER.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD size, DWORD* returned);
