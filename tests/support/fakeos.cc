#include "support/fakeos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavu::test {

namespace {

FakeOs* live = nullptr;

FakeOs& fake() { return *live; }

// ------------------------------------------------------------------ network

int32_t getconnection(const char* local, char* remote, uint32_t* len) {
  fake().queried.push_back(local);
  fake().capacities.push_back(*len);
  auto it = fake().drives.find(local[0]);
  if (it == fake().drives.end()) return kErrorNotConnected;
  const FakeDrive& drive = it->second;
  if (drive.code != kErrorSuccess && drive.code != kErrorConnectionUnavail) return drive.code;
  uint32_t need = static_cast<uint32_t>(drive.remote.size()) + 1;
  if (*len < need) {
    *len = need;
    return kErrorMoreData;
  }
  std::memset(remote, 'x', *len);  // the whole capacity must be writable
  std::memcpy(remote, drive.remote.c_str(), need);
  return drive.code;
}

int32_t addconnection(const NetResource* res, const char* password, const char* user,
                      uint32_t flags, char* folder, size_t size) {
  AddCall call;
  call.local = res->localname;
  call.remote = res->remotename;
  if (user) call.user = user;
  if (password) call.password = password;
  call.flags = flags;
  call.res = *res;
  fake().adds.push_back(call);
  int32_t rc = fake().add ? fake().add(call) : kErrorSuccess;
  if (rc == kErrorSuccess && folder && !fake().folders.empty() && !call.local.empty())
    std::snprintf(folder, size, "%s/%c", fake().folders.c_str(), call.local[0]);
  return rc;
}

int32_t cancelconnection(const char* name, uint32_t flags, int force) {
  fake().cancels.push_back({name, flags, force});
  CancelCall call = fake().cancels.back();
  return fake().cancel ? fake().cancel(call) : kErrorNotConnected;
}

int32_t remembered(RememberedList* out) {
  const FakeOs& f = fake();
  *out = RememberedList{};
  if (f.bysystem) {
    out->bysystem = true;
    return 0;
  }
  if (f.rememberedcode) return f.rememberedcode;
  out->letters = f.remembered;
  return 0;
}

bool worthwaiting(int32_t code) { return fake().lasting.count(code) == 0; }

bool storetrouble(int32_t code, char* text, size_t size) {
  auto it = fake().troubles.find(code);
  if (it == fake().troubles.end()) return false;
  if (size > 0) {
    size_t n = it->second.size() < size - 1 ? it->second.size() : size - 1;
    std::memcpy(text, it->second.data(), n);
    text[n] = '\0';
  }
  return true;
}

// ------------------------------------------------------------------ console

void mark(const std::string& text) {
  if (fake().markstdout) std::fputs(("\x01" + text + "\x02").c_str(), stdout);
}

// The next press arrives once nothing typed is left to read.
void release() {
  FakeOs& f = fake();
  if (!f.waiting.empty() || f.presses.empty()) return;
  Press p = f.presses.front();
  f.presses.pop_front();
  if (p.rows) f.rows = p.rows;
  f.waiting.assign(p.codes.begin(), p.codes.end());
}

bool coninfo(ConsoleInfo* info) {
  const FakeOs& f = fake();
  if (!f.hasconsole) return false;
  info->bufwidth = 80;
  info->bufheight = 300;
  info->wintop = 100;
  info->winbottom = 100 + f.rows - 1;
  info->cursorx = f.cursorx;
  info->cursory = f.cursory;
  info->attribute = f.attribute;
  return true;
}

void conclear(uint16_t attribute) {
  fake().clears.push_back(attribute);
  mark("C");
}

void consetattr(uint16_t attribute) {
  fake().colours.push_back(attribute);
  char hex[8];
  std::snprintf(hex, sizeof hex, "A%02x", attribute);
  mark(hex);
}

void concursorto(int x, int y) { fake().moves.emplace_back(x, y); }

int conkbhit() { return !fake().waiting.empty() || fake().presses.empty() ? 1 : 0; }

int congetch() {
  FakeOs& f = fake();
  release();
  if (f.waiting.empty()) {
    f.transcript += "get:none ";
    return -1;
  }
  int key = f.waiting.front();
  f.waiting.pop_front();
  f.transcript += "get:" + std::to_string(key) + " ";
  return key;
}

void conwrite(const char* text) {
  fake().written += text;
  fake().transcript.append("write:").append(text).append(" ");
  mark(std::string("W").append(text));
}

bool conhaskeys() { return fake().haskeys; }

void conbreakkey(bool on) { fake().breakkeys.push_back(on); }

void sleepms(unsigned ms) {
  fake().slept += ms;
  fake().transcript += "sleep ";
  release();
}

// -------------------------------------------------------------------- files

bool appendfile(const char*, const char* data, size_t size) {
  if (fake().appendfails) return false;
  fake().appended.emplace_back(data, size);
  return true;
}

bool fileexists(const char* path) { return fake().files.count(path) != 0; }

bool stdinpiped() { return fake().stdinput.has_value(); }

int stdinbyte() {
  std::optional<std::string>& in = fake().stdinput;
  if (!in || in->empty()) return -1;
  int c = static_cast<unsigned char>((*in)[0]);
  in->erase(0, 1);
  return c;
}

int iniwrite(const char* section, const char* key, const char* value, const char*) {
  fake().iniwrites.push_back(std::string(section ? section : "") + "|" + (key ? key : "") + "=" +
                             (value ? value : ""));
  return fake().iniwritefails ? 0 : 1;
}

// --------------------------------------------------------------------- host

int netparams(RawNetParams* out) {
  if (fake().hostcode) return fake().hostcode;
  *out = fake().hostparams;
  return 0;
}

int adapters(RawAdapter* out, int capacity, int* count) {
  const FakeOs& f = fake();
  if (f.hostcode) return f.hostcode;
  int n = static_cast<int>(f.hostadapters.size());
  for (int i = 0; i < n && i < capacity; ++i) out[i] = f.hostadapters[i];
  *count = f.reportedcount >= 0 ? f.reportedcount : n;
  return 0;
}

Os scriptedtable() {
  Os t = nativeos();
  t.addconnection = addconnection;
  t.cancelconnection = cancelconnection;
  t.getconnection = getconnection;
  t.remembered = remembered;
  t.worthwaiting = worthwaiting;
  t.storetrouble = storetrouble;
  t.coninfo = coninfo;
  t.conclear = conclear;
  t.consetattr = consetattr;
  t.concursorto = concursorto;
  t.conkbhit = conkbhit;
  t.congetch = congetch;
  t.conwrite = conwrite;
  t.conhaskeys = conhaskeys;
  t.conbreakkey = conbreakkey;
  t.stdinpiped = stdinpiped;
  t.stdinbyte = stdinbyte;
  t.iniwrite = iniwrite;
  t.appendfile = appendfile;
  t.fileexists = fileexists;
  t.sleepms = sleepms;
  t.netparams = netparams;
  t.adapters = adapters;
  return t;
}

// Claims the live slot before the table goes in.
const Os& claim(FakeOs* self, const Os& table) {
  if (live) {
    std::fputs("FakeOs: a second fake system while one is live\n", stderr);
    std::abort();
  }
  live = self;
  return table;
}

}  // namespace

FakeOs::FakeOs() : table_(scriptedtable()), scoped_(claim(this, table_)) {}

FakeOs::~FakeOs() { live = nullptr; }

std::vector<std::string> FakeOs::addedlocals() const {
  std::vector<std::string> out;
  for (const AddCall& c : adds) out.push_back(c.local);
  return out;
}

std::vector<std::string> FakeOs::addlines() const {
  std::vector<std::string> out;
  for (const AddCall& c : adds)
    out.push_back(c.local + "|" + c.remote + "|" + c.user.value_or("(null)") + "|" +
                  c.password.value_or("(null)") + "|" + std::to_string(c.flags));
  return out;
}

std::vector<std::string> FakeOs::cancelednames() const {
  std::vector<std::string> out;
  for (const CancelCall& c : cancels) out.push_back(c.name);
  return out;
}

}  // namespace tavu::test
