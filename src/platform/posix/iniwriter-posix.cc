// INI writer for POSIX systems, in the manner of WritePrivateProfileStringA.
//
// The file is bytes; it is split at line feeds, and a line's end is its line
// feed with any carriage returns before it. Lines the writer does not change
// are copied byte for byte; lines it writes end in CR LF.
//
// Sections are recognised the way the program's reader recognises them: a
// line whose first byte is "[" ends the section before it, and starts a new
// one when its first "]" leaves at least one character between the brackets;
// the name is that text without the blanks around it. Key lines are matched
// more loosely, as Windows does: blanks and tabs around the name are ignored.
//
// Every change is a read-modify-write under an exclusive lock on a lock file
// beside the settings file ("<file>.lock", kept), and the new contents reach
// the disk through a temporary file in the same folder that is synced and
// renamed over the old one, so a failed write leaves the old file whole and
// parallel writers never lose each other's keys. The temporary file has no
// name until it is complete (O_TMPFILE), so a killed run leaves no copy of
// the settings beside them. Links to the file are followed only when they
// belong to the user or to root; the lock file is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/base/file-posix.h"
#include "text/text.h"

namespace tavu::posix {

namespace {

constexpr mode_t kNewFileMode = 0600;  // the file may hold saved passwords
constexpr int kLockWaitMs = 30000;     // a writer waits up to 30 s for another

// One line of the file: its text from start for len bytes, then its line end
// (empty only on a last line without a line feed) up to end.
struct Line {
  size_t start;
  size_t len;
  size_t end;
};

std::vector<Line> splitlines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    size_t stop = lf == std::string::npos ? text.size() : lf;
    while (stop > pos && text[stop - 1] == '\r') --stop;
    lines.push_back({pos, stop - pos, end});
    pos = end;
  }
  return lines;
}

bool isspacetab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimspacetab(std::string_view s) {
  while (!s.empty() && isspacetab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isspacetab(s.back())) s.remove_suffix(1);
  return s;
}

bool samename(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerch(a[i]) != lowerch(b[i])) return false;
  return true;
}

// An entry line: not a comment, holds "="; the name is the text before the
// first "=" without blanks and tabs around it.
bool keyname(std::string_view s, std::string_view* name) {
  std::string_view t = trimspacetab(s);
  if (t.empty() || t[0] == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *name = trimspacetab(t.substr(0, eq));
  return true;
}

// A section of the file: its header line and the index one past its last line.
struct Section {
  size_t header;
  size_t end;
  std::string_view name;
};

std::vector<Section> findsections(const std::string& text, const std::vector<Line>& lines) {
  std::vector<Section> sections;
  bool open = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view s(text.data() + lines[i].start, lines[i].len);
    if (s.empty() || s[0] != '[') continue;
    if (open) sections.back().end = i;
    std::string_view name;
    open = iniheader(s, &name);
    if (open) sections.push_back({i, lines.size(), name});
  }
  return sections;
}

// What one call changes, line by line.
struct Edit {
  std::vector<bool> drop;
  std::vector<std::string> replace;  // non-empty: the line's new text
  size_t insertafter = SIZE_MAX;     // line after which to add insertline
  std::string insertline;
  std::string append;  // a new section at the end of the file
  bool changed = false;
};

// Works out the change: key null removes the sections of that name, value
// null removes the key from them, otherwise the key is set.
void plan(const std::string& text, std::string_view section, const char* key, const char* value,
          Edit* edit) {
  std::vector<Line> lines = splitlines(text);
  std::vector<Section> sections = findsections(text, lines);
  edit->drop.assign(lines.size(), false);
  edit->replace.assign(lines.size(), std::string());
  auto linetext = [&](size_t i) {
    return std::string_view(text.data() + lines[i].start, lines[i].len);
  };

  if (!key) {  // remove every section of that name
    for (const Section& sec : sections)
      if (samename(sec.name, section)) {
        for (size_t i = sec.header; i < sec.end; ++i) edit->drop[i] = true;
        edit->changed = true;
      }
    return;
  }

  std::string_view wanted = trimspacetab(key);
  if (!value) {  // remove the key wherever its section appears
    std::string_view name;
    for (const Section& sec : sections) {
      if (!samename(sec.name, section)) continue;
      for (size_t i = sec.header + 1; i < sec.end; ++i)
        if (keyname(linetext(i), &name) && samename(name, wanted)) {
          edit->drop[i] = true;
          edit->changed = true;
        }
    }
    return;
  }

  // Set: the first section of that name, as the reader searches only that.
  for (const Section& sec : sections) {
    if (!samename(sec.name, section)) continue;
    size_t lastkey = sec.header;
    std::string_view name;
    for (size_t i = sec.header + 1; i < sec.end; ++i) {
      if (!keyname(linetext(i), &name)) continue;
      if (samename(name, wanted)) {
        // The entry keeps the name as the file spells it.
        std::string entry = std::string(name) + "=" + value;
        if (entry != linetext(i)) {
          edit->replace[i] = entry + "\r\n";
          edit->changed = true;
        }
        return;
      }
      lastkey = i;
    }
    edit->insertafter = lastkey;
    edit->insertline = std::string(wanted) + "=" + value + "\r\n";
    edit->changed = true;
    return;
  }

  // No such section: a new one at the end, straight after the last line,
  // as the Windows writer adds it.
  std::string tail;
  if (!text.empty() && text.back() != '\n') tail += "\r\n";
  edit->append = tail + "[" + std::string(section) + "]\r\n" + std::string(wanted) + "=" + value +
                 "\r\n";
  edit->changed = true;
}

std::string applyedit(const std::string& text, const Edit& edit) {
  std::vector<Line> lines = splitlines(text);
  std::string out;
  out.reserve(text.size() + edit.insertline.size() + edit.append.size() + 64);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (edit.drop[i]) continue;
    if (!edit.replace[i].empty())
      out += edit.replace[i];
    else
      out.append(text, lines[i].start, lines[i].end - lines[i].start);
    if (i == edit.insertafter) {
      if (out.empty() || out.back() != '\n') out += "\r\n";
      out += edit.insertline;
    }
  }
  out += edit.append;
  return out;
}

std::string folderof(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Puts data in place of the file at path: a temporary file beside it gets
// the data, the given owner and mode, is synced and renamed over the file.
bool replacepath(const std::string& path, const std::string& data, mode_t mode,
                 const struct stat* old) {
  // A path to the folder only: it may be one the user can write to but not list.
  Fd dir(::open(folderof(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return false;
  std::string name = path.substr(path.rfind('/') + 1);
  return posix::replacefile(dir.get(), name, name + ".new",
                            {.data = data, .mode = mode, .owner = old, .how = TempFile::unnamed});
}

// Where a write to path lands: path itself, or the file its links lead to.
// A link is followed only when it belongs to the user or to root, as the
// kernel's protected symlinks have it: in a folder others may write to, a
// link planted by another user must not redirect the write. Empty when the
// write must not happen.
std::string writetarget(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::string link = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return {};
    std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    ssize_t n = ::readlink(link.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<size_t>(n) >= to.size()) return {};
    to.resize(static_cast<size_t>(n));
    link = to[0] == '/' ? to : folderof(link) + "/" + to;
  }
  char* real = ::realpath(path, nullptr);
  if (!real) return {};
  std::string target = real;
  std::free(real);
  return target;
}

bool hasany(std::string_view s, const char* set) { return s.find_first_of(set) != s.npos; }

}  // namespace

int iniwrite(const char* section, const char* key, const char* value, const char* path) {
  if (!path || !*path || !section) return 0;
  std::string_view sec = trimspacetab(section);
  if (sec.empty() || hasany(sec, "]\r\n")) return 0;
  if (key) {
    std::string_view k = trimspacetab(key);
    if (k.empty() || k[0] == '[' || k[0] == ';' || hasany(k, "=\r\n")) return 0;
    if (value && hasany(value, "\r\n")) return 0;
  }

  // A link to the file stays a link: the file it names is the one replaced.
  std::string target = writetarget(path);
  if (target.empty()) return 0;

  // Nothing here may block on a pipe or follow a planted link.
  constexpr int kNoWait = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Fd lock = openlock(AT_FDCWD, (target + ".lock").c_str());
  if (!lock.ok() || !lockwait(lock.get(), kLockWaitMs)) return 0;

  std::string text;
  bool exists = false;
  struct stat old;
  {
    Fd in(::open(target.c_str(), O_RDONLY | kNoWait));
    if (in.ok()) {
      if (::fstat(in.get(), &old) != 0 || !S_ISREG(old.st_mode) || !readall(in.get(), &text))
        return 0;
      exists = true;
    } else if (errno != ENOENT) {
      return 0;
    }
  }

  Edit edit;
  plan(text, sec, key, key ? value : nullptr, &edit);
  if (!edit.changed) return 1;
  std::string out = applyedit(text, edit);
  if (!replacepath(target, out, exists ? (old.st_mode & 07777) : kNewFileMode,
                   exists ? &old : nullptr))
    return 0;
  return 1;
}

}  // namespace tavu::posix
