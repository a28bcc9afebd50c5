// File names between the drive's folder and the SMB server.
//
// SMB refuses some characters that POSIX names may hold. They are stored
// as private-use characters, the mapping that macOS and Linux's kernel SMB
// client use (and that Samba's fruit module with "fruit:encoding = native"
// turns back into the real characters on the server's disk):
//
//   "  U+F020    *  U+F021    :  U+F022    <  U+F023
//   >  U+F024    ?  U+F025    \  U+F026    |  U+F027
//   a trailing space U+F028, a trailing period U+F029,
//   control characters 1-31 U+F001-U+F01F.
//
// A listed name is mapped back the same way (U+F028 and U+F029 only as the
// last character), so every name the server lists opens again under the
// name the folder shows.
#pragma once

#include <string>
#include <string_view>

namespace tavu::drive {

// The longest name component the server holds, in UTF-16 units.
constexpr size_t kNameMax = 255;

// One name component as the server stores it: 0, -EILSEQ when it is not
// UTF-8, -ENAMETOOLONG when it has more than kNameMax UTF-16 units.
int servername(std::string_view local, std::string* out);

// A whole path ("/a/b"), component by component; '/' stays the separator.
int serverpath(std::string_view local, std::string* out);

// A name the server listed as the folder shows it. Bytes that are not
// UTF-8 pass as they are.
std::string localname(std::string_view server);

}  // namespace tavu::drive
