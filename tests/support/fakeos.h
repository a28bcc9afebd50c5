// A scripted system for unit tests: it stands behind the platform seam in
// place of the network provider, the console, sleeping, the log file and the
// host description, answers from what the test scripted and records every
// call it gets.
//
//   FakeOs fake;                              // installed until it goes
//   fake.drives['E'] = {kErrorSuccess, "\\\\srv\\data"};
//   fake.add = [](const AddCall& c) { return c.local == "E:" ? 0 : kErrorAlreadyAssigned; };
//   fake.presses = {{{'y'}}};                 // a key pressed once the program waits
//   ... run the code under test ...
//   EXPECT_EQ(fake.adds.size(), 1u);
//
// One FakeOs is live at a time (a second one aborts the run); the table
// entries are plain functions that reach the live one. Every entry it does
// not name below stays the native one (time, program and user names, file
// sizes, removal, exit status).
//
// Scripts and records are plain public members, grouped in FakeState so that
// reset() can put everything back to the defaults while the fake stays
// installed. Builds on every platform: it uses no system headers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace tavu::test {

// A mapped drive as getconnection reports it.
struct FakeDrive {
  int32_t code = kErrorSuccess;  // 0 and 1201 report the remote name; others only the code
  std::string remote;
};

// One addconnection call. The texts are copies; a null user or password
// stays nullopt. res is the request as received: its text pointers belong to
// the caller and are only fit to compare with null.
struct AddCall {
  std::string local;
  std::string remote;
  std::optional<std::string> user;
  std::optional<std::string> password;
  uint32_t flags = 0;
  NetResource res;
};

// One cancelconnection call.
struct CancelCall {
  std::string name;
  uint32_t flags = 0;
  int force = 0;
};

// One key press: the codes it delivers (two for an extended key: the
// prefix 0 or 224 and the scan code), and the window height from then on
// (0: unchanged).
struct Press {
  std::vector<int> codes;
  int rows = 0;
};

struct FakeState {
  // ------------------------------------------------------------- network
  // getconnection answers from this table by the first character of the
  // local name (the core asks in upper case); a letter not in it answers
  // 2250 (not connected). A remote name that does not fit the capacity with
  // its terminator answers 234 and sets the length needed, as the provider
  // does; otherwise the whole capacity is written, so an overrun shows.
  std::map<char, FakeDrive> drives;
  std::vector<std::string> queried;   // local names asked, in order
  std::vector<uint32_t> capacities;   // the capacity passed with each query

  // addconnection records the call in adds, then answers add(call), or 0
  // when add is unset. With folders set, a letter X it connects is the
  // folder <folders>/X (as on POSIX); without, it has no folder (Windows).
  std::function<int32_t(const AddCall&)> add;
  std::string folders;
  std::vector<AddCall> adds;

  // cancelconnection records the call in cancels, then answers
  // cancel(call), or 2250 (not connected) when cancel is unset.
  std::function<int32_t(const CancelCall&)> cancel;
  std::vector<CancelCall> cancels;

  // storetrouble answers true, with the text, for the codes in troubles
  // (the store of connections itself failed), false for every other.
  std::map<int32_t, std::string> troubles;

  // worthwaiting answers false for these codes (what is missing won't come by
  // itself), true for every other.
  std::set<int32_t> lasting;

  // remembered lists these connections as they stand (the test keeps them A
  // to Z), or answers rememberedcode with none when that is not 0; with
  // bysystem it lists none and says the system restores them itself.
  std::vector<Remembered> remembered;
  int32_t rememberedcode = 0;
  bool bysystem = false;

  // ------------------------------------------------------------- console
  // The window: hasconsole false makes every query fail (output is not a
  // console). Otherwise the buffer is 80 x 300 with the window's top on
  // row 100 and `rows` rows high; the cursor is at (cursorx, cursory),
  // 0-based in the buffer.
  bool hasconsole = true;
  int rows = 25;
  int cursorx = 0;
  int cursory = 0;
  uint16_t attribute = 7;

  // The keyboard. Keys in `waiting` were typed ahead and can be read at
  // once. Each press in `presses` arrives when the program sleeps (polls)
  // or blocks on a read with nothing waiting. With both used up no key can
  // ever come: conkbhit reports a read as ready and congetch answers -1, as
  // with no keyboard at all.
  std::deque<int> waiting;
  std::deque<Press> presses;

  // Milliseconds of pauses asked for (each sleep also releases a press).
  unsigned slept = 0;

  // haskeys false: the process has no console keyboard (conhaskeys).
  // breakkeys records each conbreakkey call (true: Ctrl-C read as a key).
  bool haskeys = true;
  std::vector<bool> breakkeys;

  // What the console was asked to do.
  std::string written;                     // text written, run together
  std::string transcript;                  // "get:97 ", "get:none ", "write:<text> ", "sleep "
  std::vector<std::pair<int, int>> moves;  // cursor moves, 0-based (x, y)
  std::vector<uint16_t> clears;            // the attribute of each clear
  std::vector<uint16_t> colours;           // each attribute set
  // When set, console actions also go to standard output, in line with the
  // program's own output, each as a mark between the bytes 0x01 and 0x02:
  // "C" a clear, "A" and two hex digits an attribute set, "W" and the text
  // a write.
  bool markstdout = false;

  // --------------------------------------------------------------- files
  // appendfile keeps each append's bytes here and succeeds unless
  // appendfails is set; fileexists answers whether the path is in files.
  std::vector<std::string> appended;
  bool appendfails = false;
  std::set<std::string> files;

  // Standard input: none (a terminal or nothing) unless stdinput is set,
  // in which case it is a pipe that gives these bytes and then its end.
  std::optional<std::string> stdinput;

  // The settings file: each write is kept as "section|key=value" (a null
  // key or value is written as empty); it fails (after being kept) when
  // iniwritefails is set.
  std::vector<std::string> iniwrites;
  bool iniwritefails = false;

  // ---------------------------------------------------------------- host
  // netparams and adapters answer hostcode when it is not 0. Otherwise
  // netparams gives hostparams, and adapters copies as many of hostadapters
  // as fit and reports their number, or reportedcount when it is 0 or more.
  int hostcode = 0;
  RawNetParams hostparams;
  std::vector<RawAdapter> hostadapters;
  int reportedcount = -1;
};

class FakeOs : public FakeState {
 public:
  FakeOs();
  ~FakeOs();
  FakeOs(const FakeOs&) = delete;
  FakeOs& operator=(const FakeOs&) = delete;

  // Every script and record back to its default; the fake stays installed.
  void reset() { static_cast<FakeState&>(*this) = FakeState{}; }

  // The local names of adds, in order.
  std::vector<std::string> addedlocals() const;
  // Each add as "local|remote|user|password|flags" (a null user or password
  // as "(null)"), in order.
  std::vector<std::string> addlines() const;
  // The names of cancels, in order.
  std::vector<std::string> cancelednames() const;

 private:
  Os table_;
  ScopedOs scoped_;
};

}  // namespace tavu::test
