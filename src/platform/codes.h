// Every result code the program names, once: the name the code goes by here
// (kError<Name>), its Win32 name, its number and the text an error report
// prints for it. A code whose text is null has none of its own and is
// reported as "Unknown error". The enum below and neterrtext's table are
// made from this list; nothing else spells a code out.
#pragma once

#include <cstdint>

// clang-format off
#define TAVU_CODE_MAP(XX)                                                                              \
  XX(Success, ERROR_SUCCESS, 0, "No error")                                                           \
  XX(AccessDenied, ERROR_ACCESS_DENIED, 5, "Access denied to the network directory")                  \
  XX(WriteFault, ERROR_WRITE_FAULT, 29, nullptr)                                                      \
  XX(GenFailure, ERROR_GEN_FAILURE, 31, "General failure")                                            \
  XX(DupName, ERROR_DUP_NAME, 52, "Duplicate resource name exists on the network")                    \
  XX(BadNetpath, ERROR_BAD_NETPATH, 53, "The given network path is not valid")                        \
  XX(DevNotExist, ERROR_DEV_NOT_EXIST, 55, "The device specified does not exist on the network")      \
  XX(BadDevType, ERROR_BAD_DEV_TYPE, 66, "The drive letter or device name is not valid")              \
  XX(BadNetName, ERROR_BAD_NET_NAME, 67, "The server or volume name is invalid")                      \
  XX(AlreadyAssigned, ERROR_ALREADY_ASSIGNED, 85, "The local device name is already in use")          \
  XX(InvalidPassword, ERROR_INVALID_PASSWORD, 86, "The password given was not valid")                 \
  XX(NoMoreSearchHandles, ERROR_NO_MORE_SEARCH_HANDLES, 113, "No more search handles")                \
  XX(Busy, ERROR_BUSY, 170, "The network or server is too busy to respond - try later")               \
  XX(MoreData, ERROR_MORE_DATA, 234, nullptr)                                                         \
  XX(BadDevice, ERROR_BAD_DEVICE, 1200, "The specified device name is invalid")                       \
  XX(ConnectionUnavail, ERROR_CONNECTION_UNAVAIL, 1201,                                               \
     "The device is not currently connected but it is a remembered connection")                       \
  XX(DeviceAlreadyRemembered, ERROR_DEVICE_ALREADY_REMEMBERED, 1202,                                  \
     "The drive is already assigned to another resource")                                             \
  XX(NoNetOrBadPath, ERROR_NO_NET_OR_BAD_PATH, 1203,                                                  \
     "The server\\volume\\directory specified was not valid")                                         \
  XX(BadProvider, ERROR_BAD_PROVIDER, 1204, "No given network provider responded to the request")     \
  XX(CannotOpenProfile, ERROR_CANNOT_OPEN_PROFILE, 1205, "Cannot open user profile")                  \
  XX(BadProfile, ERROR_BAD_PROFILE, 1206, "The username or password may be invalid")                  \
  XX(NotContainer, ERROR_NOT_CONTAINER, 1207, "Cannot enumerate a non-container")                     \
  XX(ExtendedError, ERROR_EXTENDED_ERROR, 1208, "An unknown error occurred on the network")           \
  XX(InvalidGroupname, ERROR_INVALID_GROUPNAME, 1209, "The format of the specified group name is invalid") \
  XX(InvalidComputername, ERROR_INVALID_COMPUTERNAME, 1210,                                           \
     "The format of the specified computer name is invalid")                                          \
  XX(InvalidEventname, ERROR_INVALID_EVENTNAME, 1211, "The format of the specified event name is invalid") \
  XX(InvalidDomainname, ERROR_INVALID_DOMAINNAME, 1212,                                               \
     "The format of the specified domain name is invalid")                                            \
  XX(InvalidServicename, ERROR_INVALID_SERVICENAME, 1213,                                             \
     "The format of the specified service name is invalid")                                           \
  XX(InvalidNetname, ERROR_INVALID_NETNAME, 1214, "The format of the specified network name is invalid") \
  XX(InvalidSharename, ERROR_INVALID_SHARENAME, 1215, "The format of the specified share name is invalid") \
  XX(InvalidPasswordname, ERROR_INVALID_PASSWORDNAME, 1216,                                           \
     "The format of the specified password is invalid")                                               \
  XX(InvalidMessagename, ERROR_INVALID_MESSAGENAME, 1217,                                             \
     "The format of the specified message name is invalid")                                           \
  XX(InvalidMessagedest, ERROR_INVALID_MESSAGEDEST, 1218,                                             \
     "The format of the specified message destination is invalid")                                    \
  XX(SessionCredentialConflict, ERROR_SESSION_CREDENTIAL_CONFLICT, 1219,                              \
     "You are already connected to the resource as another username")                                 \
  XX(RemoteSessionLimitExceeded, ERROR_REMOTE_SESSION_LIMIT_EXCEEDED, 1220,                           \
     "Too many LAN Manager sessions exist")                                                           \
  XX(DupDomainname, ERROR_DUP_DOMAINNAME, 1221, "The workgroup or domain name is already in use")     \
  XX(NoNetwork, ERROR_NO_NETWORK, 1222, "There is no network present!")                               \
  XX(NetworkUnreachable, ERROR_NETWORK_UNREACHABLE, 1231, nullptr)                                    \
  XX(HostUnreachable, ERROR_HOST_UNREACHABLE, 1232, nullptr)                                          \
  XX(NotAuthenticated, ERROR_NOT_AUTHENTICATED, 1244, "The user has not been authenticated")          \
  XX(NoSuchUser, ERROR_NO_SUCH_USER, 1317, "The username given does not exist on the server")         \
  XX(LogonFailure, ERROR_LOGON_FAILURE, 1326, "Logon failure: unknown user name or wrong password")   \
  XX(AccountDisabled, ERROR_ACCOUNT_DISABLED, 1331, nullptr)                                          \
  XX(AccountLockedOut, ERROR_ACCOUNT_LOCKED_OUT, 1909, "The referenced account is currently locked out") \
  XX(BadUsername, NERR_BadUsername, 2202, "The specified username is invalid")                        \
  XX(NotConnected, ERROR_NOT_CONNECTED, 2250, "You do not have a valid network connection")           \
  XX(OpenFiles, ERROR_OPEN_FILES, 2401, "This network connection has files open or requests pending") \
  XX(DeviceInUse, ERROR_DEVICE_IN_USE, 2404,                                                          \
     "The device is in use by an active process and cannot be disconnected")                         \
  /* Tavu's own: no drive letter left for the next-free walk. */                                      \
  XX(NoMoreLetters, TAVU_NO_MORE_LETTERS, 2999, "No more drive letters available (A-Z only)")
// clang-format on

namespace tavu {

enum : int32_t {
#define TAVU_CODE_ENUM(name, win32name, code, text) kError##name = code,
  TAVU_CODE_MAP(TAVU_CODE_ENUM)
#undef TAVU_CODE_ENUM
};

}  // namespace tavu
