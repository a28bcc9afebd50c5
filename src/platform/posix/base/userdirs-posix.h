// The user's own places on POSIX systems: the home folder, the XDG base
// folders, and the terminal's character encoding as the locale names it.
#pragma once

#include <cstddef>
#include <string>

namespace tavu::posix {

// The value of an environment variable when it is an absolute path, else "".
std::string absoluteenv(const char* name);

// $HOME when absolute, else the password database's home folder, else "".
std::string homedir();

// An XDG base folder: $var when it is absolute (relative values are
// ignored, as the XDG rules ask), else home + "/" + fallback (as
// ".config"); "" when neither is known.
std::string xdgbase(const char* var, const std::string& home, const char* fallback);

// Creates every missing folder of an absolute path with mode 0700.
bool makefolders(const std::string& path);

// Whether the locale the environment chooses for characters (LC_ALL, else
// LC_CTYPE, else LANG; the first that is set and not empty) uses UTF-8.
bool utf8locale(const char* lcall, const char* lctype, const char* lang);

// Whether two paths name the same existing folder (symbolic links followed).
bool samefolder(const char* a, const char* b);

// Whether the file or folder belongs to the effective user or root and
// neither group nor others may write to it (symbolic links followed).
bool ownedsafely(const char* path);

// The Os table's entries (os-posix.cc). userfolder is false for the folder
// the build installs the program in (TAVU_INSTALL_BINDIR), even for a user
// who may write there (root in /usr/bin), so that an installed program never
// leaves files among the system's, and for a folder that someone else may
// write to (ownedsafely), where another user could plant or replace files.
bool userfolder(const char* dir);
bool userfilesdir(int which, char* buf, size_t size);
// The file and its folder are ownedsafely.
bool trustedfile(const char* path);
const char* infobullet();

}  // namespace tavu::posix
