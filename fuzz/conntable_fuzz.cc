// The connection tables' text. Input: one byte choosing the table (even:
// the session table, odd: the profile), then the table's text.
//
// Properties: a text the reader accepts is written back byte for byte the
// same (but for a session table marked as holding drives that holds none,
// which is written with the plain header), and reads back as the same
// entries. The other way round: entries
// made from the input lines (fields split at '|') that the writer's rules
// allow are written to a text that reads back as exactly those entries; a
// text the reader refuses comes only from entries those rules refuse.
#include <string>

#include "fuzz.h"
#include "platform/posix/base/conntable-posix.h"

namespace {

using tavu::conntable::ConnEntry;
using tavu::conntable::Entries;
using tavu::conntable::Table;

bool plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// What a table may hold: letters "A:" to "Z:" at most once each, or no
// letter outside the profile; a remote name; no control characters.
bool storable(const Entries& entries, Table which) {
  bool seen[26] = {};
  for (const ConnEntry& e : entries) {
    if (e.local.empty()) {
      if (which == Table::profile) return false;
    } else {
      if (e.local.size() != 2 || e.local[0] < 'A' || e.local[0] > 'Z' || e.local[1] != ':')
        return false;
      if (seen[e.local[0] - 'A']) return false;
      seen[e.local[0] - 'A'] = true;
    }
    if (e.remote.empty() || !plain(e.remote) || !plain(e.user)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Table which = (data[0] & 1) ? Table::profile : Table::session;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  Entries entries;
  if (tavu::conntable::parsetable(which, text, &entries)) {
    FUZZ_CHECK(storable(entries, which));
    const std::string again = tavu::conntable::formattable(which, entries);
    bool drives = false;
    for (const ConnEntry& e : entries) drives = drives || !e.mount.folder.empty();
    const std::string kDrives = "tavu-connections 2\n";
    if (which == Table::session && !drives && text.starts_with(kDrives))
      FUZZ_CHECK(again == "tavu-connections 1\n" + text.substr(kDrives.size()));
    else
      FUZZ_CHECK(again == text);
    Entries reread;
    FUZZ_CHECK(tavu::conntable::parsetable(which, again, &reread) && reread == entries);
  }

  // Entries from the input's lines: local|remote|user.
  Entries made;
  size_t pos = 0;
  while (pos < text.size() && made.size() < 30) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ConnEntry e;
    size_t a = line.find('|');
    size_t b = a == std::string::npos ? std::string::npos : line.find('|', a + 1);
    e.local = line.substr(0, a);
    if (a != std::string::npos) e.remote = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    if (b != std::string::npos) e.user = line.substr(b + 1);
    made.push_back(e);
  }
  const std::string written = tavu::conntable::formattable(which, made);
  Entries back;
  bool ok = tavu::conntable::parsetable(which, written, &back);
  FUZZ_CHECK(ok == storable(made, which));
  if (ok) FUZZ_CHECK(back == made);
  return 0;
}
