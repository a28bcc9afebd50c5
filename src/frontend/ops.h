// The operations a run can carry out, one row each: which one the command
// line asks for (chooseop), and running it (dispatch).
#pragma once

#include <cstdint>

#include "frontend/runsettings.h"

namespace tavu {

// The row an operation leaves in the event log: the code of the moment and
// up to six texts (null ones are written as "-"). No outcome: no row.
struct LogRow {
  int32_t rc = 0;
  const char* outcome = nullptr;
  const char* what = nullptr;
  const char* drive = nullptr;
  const char* unc = nullptr;
  const char* user = nullptr;
  const char* logon = nullptr;
};

// How an operation ended: the run's exit code and its log row.
struct OpResult {
  int32_t code = 0;
  LogRow row;
};

// The drive arguments of an operation, checked by dispatch before it runs.
struct Request {
  char drive[3] = {};               // "X:", or "*" for the star
  const char* password = nullptr;   // the third argument, else the /PW value
  char unc[kPathMax + 1] = {};      // the path to connect
  char server[kNameMax + 1] = {};   // its server, in lower case
};

bool isstar(const Request& rq);

// When an operation runs: at once after the first pass over the command
// line (which alone decides whether it is one of these), or after the
// second pass, once the settings switches are stored and the run knows its
// user and host (with /DEBUG also after the information report and the
// debug line).
enum class Stage { kAfterArgs, kAfterSetup };

// What dispatch checks before the operation runs, in this order.
constexpr unsigned kNeedsDrive = 1;     // a drive letter A to Z, or *
constexpr unsigned kNeedsPassword = 2;  // a password argument no longer than the limit
constexpr unsigned kNeedsPath = 4;      // a path to connect

struct Op {
  const char* name;
  Stage stage;
  unsigned needs;
  OpResult (*run)(RunSettings& rs, const Request& rq);
};

// The operation the parsed command line asks for. After the first pass
// alone it is right for the operations of the first stage; the others are
// told apart by the second pass's switches too (/D, /NODRIVE).
const Op& chooseop(const RunSettings& rs);
// Checks the operation's arguments, runs it, writes its log row; returns
// the exit code.
int32_t dispatch(RunSettings& rs, const Op& op);

// Pieces the operations share.
constexpr const char* kHelpHint = ": use Tavu /? for help\n";
// Writes the row when the run logs.
void writerow(const RunSettings& rs, const LogRow& row);
// "Syntax error: " and the message, with the help hint; the run ends with 1
// and an "Error" row of what.
OpResult syntaxerror(const char* message, const char* what);
// The host name as a writable text (the saved-password store lower-cases it
// in place); an empty one when the identity gave none.
char* hostnametext(RunSettings& rs);

// The operations (ops.cc lists them).
[[noreturn]] OpResult helpop(RunSettings& rs, const Request& rq);
OpResult statusop(RunSettings& rs, const Request& rq);
OpResult infoop(RunSettings& rs, const Request& rq);
OpResult persistentop(RunSettings& rs, const Request& rq);
OpResult restoreop(RunSettings& rs, const Request& rq);
OpResult settingsop(RunSettings& rs, const Request& rq);
OpResult letterstatusop(RunSettings& rs, const Request& rq);
OpResult starstatusop(RunSettings& rs, const Request& rq);
OpResult disconnectop(RunSettings& rs, const Request& rq);
OpResult disconnectallop(RunSettings& rs, const Request& rq);
OpResult connectop(RunSettings& rs, const Request& rq);
OpResult connectnextop(RunSettings& rs, const Request& rq);
OpResult connectnodriveop(RunSettings& rs, const Request& rq);

// /RESTORE: connects every remembered letter that this session has not
// connected; returns the code of the first failure, or 0. Where the system
// brings them back by itself (Windows) it does nothing.
int32_t restoreall(RunSettings& rs);

}  // namespace tavu
