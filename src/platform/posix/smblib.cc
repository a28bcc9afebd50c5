// Stand-ins for the libsmbclient functions the program calls (see
// smblib.h). Each is defined with the header's own declaration in view, so
// a line whose parameters differ from the library's fails to compile.
#include "platform/posix/smblib.h"

#include <dlfcn.h>
#include <libsmbclient.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "platform/os.h"

// X(return type, name, (parameters), (arguments)): one line per function.
#define TAVU_SMBC_FUNCTIONS(X)                                                                \
  X(SMBCCTX*, smbc_new_context, (void), ())                                                   \
  X(SMBCCTX*, smbc_init_context, (SMBCCTX * c), (c))                                          \
  X(int, smbc_free_context, (SMBCCTX * c, int shutdown), (c, shutdown))                       \
  X(void, smbc_setDebug, (SMBCCTX * c, int debug), (c, debug))                                \
  X(void, smbc_setLogCallback, (SMBCCTX * c, void* data, smbc_debug_callback_fn fn), (c, data, fn)) \
  X(void*, smbc_getOptionUserData, (SMBCCTX * c), (c))                                        \
  X(void, smbc_setOptionUserData, (SMBCCTX * c, void* data), (c, data))                       \
  X(void, smbc_setOptionNoAutoAnonymousLogin, (SMBCCTX * c, smbc_bool b), (c, b))             \
  X(void, smbc_setOptionUseKerberos, (SMBCCTX * c, smbc_bool b), (c, b))                      \
  X(void, smbc_setOptionFallbackAfterKerberos, (SMBCCTX * c, smbc_bool b), (c, b))            \
  X(void, smbc_setOptionUseCCache, (SMBCCTX * c, smbc_bool b), (c, b))                        \
  X(void, smbc_setPort, (SMBCCTX * c, uint16_t port), (c, port))                              \
  X(void, smbc_setFunctionAuthDataWithContext,                                                \
    (SMBCCTX * c, smbc_get_auth_data_with_context_fn fn), (c, fn))                            \
  X(smbc_add_cached_srv_fn, smbc_getFunctionAddCachedServer, (SMBCCTX * c), (c))              \
  X(void, smbc_setFunctionAddCachedServer, (SMBCCTX * c, smbc_add_cached_srv_fn fn), (c, fn)) \
  X(smbc_remove_cached_srv_fn, smbc_getFunctionRemoveCachedServer, (SMBCCTX * c), (c))        \
  X(void, smbc_setFunctionRemoveCachedServer, (SMBCCTX * c, smbc_remove_cached_srv_fn fn),    \
    (c, fn))                                                                                  \
  X(smbc_purge_cached_fn, smbc_getFunctionPurgeCachedServers, (SMBCCTX * c), (c))             \
  X(smbc_stat_fn, smbc_getFunctionStat, (SMBCCTX * c), (c))                                   \
  X(void, smbc_setTimeout, (SMBCCTX * c, int timeout), (c, timeout))                          \
  X(smbc_opendir_fn, smbc_getFunctionOpendir, (SMBCCTX * c), (c))                             \
  X(smbc_readdirplus_fn, smbc_getFunctionReaddirPlus, (SMBCCTX * c), (c))                     \
  X(smbc_closedir_fn, smbc_getFunctionClosedir, (SMBCCTX * c), (c))                           \
  X(smbc_open_fn, smbc_getFunctionOpen, (SMBCCTX * c), (c))                                   \
  X(smbc_read_fn, smbc_getFunctionRead, (SMBCCTX * c), (c))                                   \
  X(smbc_write_fn, smbc_getFunctionWrite, (SMBCCTX * c), (c))                                 \
  X(smbc_lseek_fn, smbc_getFunctionLseek, (SMBCCTX * c), (c))                                 \
  X(smbc_ftruncate_fn, smbc_getFunctionFtruncate, (SMBCCTX * c), (c))                         \
  X(smbc_close_fn, smbc_getFunctionClose, (SMBCCTX * c), (c))                                 \
  X(smbc_unlink_fn, smbc_getFunctionUnlink, (SMBCCTX * c), (c))                               \
  X(smbc_mkdir_fn, smbc_getFunctionMkdir, (SMBCCTX * c), (c))                                 \
  X(smbc_rmdir_fn, smbc_getFunctionRmdir, (SMBCCTX * c), (c))                                 \
  X(smbc_rename_fn, smbc_getFunctionRename, (SMBCCTX * c), (c))                               \
  X(smbc_utimes_fn, smbc_getFunctionUtimes, (SMBCCTX * c), (c))                               \
  X(smbc_statvfs_fn, smbc_getFunctionStatVFS, (SMBCCTX * c), (c))                            \
  X(smbc_setxattr_fn, smbc_getFunctionSetxattr, (SMBCCTX * c), (c))                           \
  X(smbc_bool, smbc_getOptionNoAutoAnonymousLogin, (SMBCCTX * c), (c))                        \
  X(uint16_t, smbc_getPort, (SMBCCTX * c), (c))

namespace tavu::posix {
namespace {


struct Library {
  int32_t rc = 0;
  std::string why;  // what went wrong, when rc is not 0
#define TAVU_SMBC_POINTER(ret, name, params, args) decltype(&::name) name = nullptr;
  TAVU_SMBC_FUNCTIONS(TAVU_SMBC_POINTER)
#undef TAVU_SMBC_POINTER
};

Library open() {
  Library lib;
  const char* file = std::getenv("TAVU_SMB_LIBRARY");
  if (!file || !*file) file = kSmbLibrary;
  void* handle = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    lib.rc = kErrorNoNetwork;
    lib.why = why ? why : file;
    return lib;
  }
  const char* missing = nullptr;
#define TAVU_SMBC_LOOKUP(ret, name, params, args)                       \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!lib.name && !missing) missing = #name;
  TAVU_SMBC_FUNCTIONS(TAVU_SMBC_LOOKUP)
#undef TAVU_SMBC_LOOKUP
  if (missing) {
    dlclose(handle);
    lib = Library{};
    lib.rc = kErrorNoNetwork;
    lib.why = std::string(file) + " has no function " + missing;
  }
  return lib;
}

// The library, loaded by the first caller; told about once on failure.
const Library& library() {
  static const Library lib = [] {
    Library l = open();
    if (l.rc != 0)
      std::fprintf(stderr, "tavu: the SMB client library can't be used (%s)\n", l.why.c_str());
    return l;
  }();
  return lib;
}

// What a stand-in gives when the library can't be used: no value, and
// ENOSYS for the caller that looks at errno.
template <class T>
T unavailable() {
  errno = ENOSYS;
  if constexpr (!std::is_void_v<T>) return T{};
}

}  // namespace

int32_t smblibload() { return library().rc; }

}  // namespace tavu::posix

#define TAVU_SMBC_STANDIN(ret, name, params, args)            \
  extern "C" ret name params {                                \
    const tavu::posix::Library& lib = tavu::posix::library(); \
    if (!lib.name) return tavu::posix::unavailable<ret>();    \
    return lib.name args;                                     \
  }
TAVU_SMBC_FUNCTIONS(TAVU_SMBC_STANDIN)
#undef TAVU_SMBC_STANDIN
