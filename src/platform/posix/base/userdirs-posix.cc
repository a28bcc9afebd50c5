// The user's own places: where an installed program keeps its settings file
// and log when its own folder is not the user's, and the report's bullet in
// the terminal's encoding.
#include "platform/posix/base/userdirs-posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"
#include "platform/posix/base/file-posix.h"
#include "text/text.h"

namespace tavu::posix {

std::string absoluteenv(const char* name) {
  // An unset variable or a relative value both give "".
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return value;
  return {};
}

std::string homedir() {
  std::string home = absoluteenv("HOME");
  if (!home.empty()) return home;
  Account account;
  // An entry with an empty home gives "", since index 0 of an empty std::string is the terminating
  // NUL.
  if (thisaccount(&account) && account.home[0] == '/') return account.home;
  return {};
}

std::string xdgbase(const char* var, const std::string& home, const char* fallback) {
  std::string base = absoluteenv(var);
  if (!base.empty()) return base;
  if (home.empty()) return {};
  // With XDG_CONFIG_HOME unset and home "/home/u", ".config" gives "/home/u/.config".
  return home + "/" + fallback;
}

bool makefolders(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Each prefix ending just before a '/' is made, and then the whole path; starting at 1 skips the
  // root. For "/a/b" that is "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    // EEXIST is accepted even when the name is not a folder; the stat at the end catches that for
    // the last part, and a file in the middle makes the next mkdir fail.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool utf8locale(const char* lcall, const char* lctype, const char* lang) {
  const char* name = nullptr;
  for (const char* candidate : {lcall, lctype, lang}) {
    if (candidate && *candidate) {
      name = candidate;
      break;
    }
  }
  if (!name) return false;
  const char* dot = std::strchr(name, '.');
  if (!dot) return false;
  std::string codeset(dot + 1);
  // "en_US.UTF-8@euro" gives the codeset "UTF-8"; a name without a dot, such as "C", is taken as
  // not UTF-8.
  codeset = codeset.substr(0, codeset.find('@'));
  return strsame(codeset.c_str(), "UTF-8") || strsame(codeset.c_str(), "utf8");
}

bool samefolder(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  // Only a is checked to be a folder: matching device and inode numbers mean b is the same object.
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool ownedsafely(const char* path) {
  struct stat st;
  // The mask 022 takes the group and other write bits.
  return stat(path, &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) &&
         (st.st_mode & 022) == 0;
}

namespace {

// The folder part of a path to a file ("." for a bare name).
std::string folderof(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  // "/x" gives "/", "a/b" gives "a" and a bare "b" gives ".".
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

bool userfolder(const char* dir) {
  // A null or empty dir stands for the current folder.
  const char* folder = dir && *dir ? dir : ".";
#ifdef TAVU_INSTALL_BINDIR
  if (samefolder(folder, TAVU_INSTALL_BINDIR)) return false;
#endif
  return ownedsafely(folder) && access(folder, W_OK | X_OK) == 0;
}

bool trustedfile(const char* path) {
  return path && *path && ownedsafely(path) && ownedsafely(folderof(path).c_str());
}

bool userfilesdir(int which, char* buf, size_t size) {
  if (size == 0) return false;
  buf[0] = '\0';
  std::string home = homedir();
  std::string base = which == kSettingsDir ? xdgbase("XDG_CONFIG_HOME", home, ".config")
                                           : xdgbase("XDG_STATE_HOME", home, ".local/state");
  // No home folder at all: the folder is named as the user knows it.
  std::string dir = base.empty()
                        ? std::string(which == kSettingsDir ? "~/.config" : "~/.local/state") +
                              "/tavu"
                        : base + "/tavu";
  // dir.size() + 1 < size leaves room for dir, the added '/' and the NUL: a 20-character dir needs
  // a buffer of at least 22.
  bool made = !base.empty() && dir.size() + 1 < size && makefolders(dir);
  if (made) {
    std::memcpy(buf, dir.c_str(), dir.size());
    buf[dir.size()] = '/';
    buf[dir.size() + 1] = '\0';
  } else {
    // Named even when too long to use: cut, and marked so.
    if (dir.size() >= size) dir = dir.substr(0, size > 4 ? size - 4 : 0) + "...";
    strcopyn(buf, dir.c_str(), static_cast<int>(size) - 1);
  }
  return made;
}

const char* infobullet() {
  return utf8locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))
             ? "\xE2\x96\xA0"  // U+25A0 BLACK SQUARE
             : "\xFE";
}

}  // namespace tavu::posix
