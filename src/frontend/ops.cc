// The table of operations and the choice among them.
#include "frontend/ops.h"

#include <cstdio>
#include <iterator>
#include <string_view>

namespace tavu {

namespace {

constexpr unsigned kDriveArgs = kNeedsDrive | kNeedsPassword;
constexpr unsigned kConnectArgs = kNeedsDrive | kNeedsPassword | kNeedsPath;

constexpr Op kOps[] = {
    {"help", Stage::kAfterArgs, 0, helpop},
    {"status", Stage::kAfterArgs, 0, statusop},
    {"info", Stage::kAfterSetup, 0, infoop},
    {"persistent", Stage::kAfterSetup, 0, persistentop},
    {"restore", Stage::kAfterSetup, 0, restoreop},
    {"settings", Stage::kAfterSetup, 0, settingsop},
    {"status-letter", Stage::kAfterSetup, kNeedsDrive, letterstatusop},
    {"status-star", Stage::kAfterSetup, kNeedsDrive, starstatusop},
    {"disconnect", Stage::kAfterSetup, kDriveArgs, disconnectop},
    {"disconnect-all", Stage::kAfterSetup, kDriveArgs, disconnectallop},
    {"connect", Stage::kAfterSetup, kConnectArgs, connectop},
    {"connect-next", Stage::kAfterSetup, kConnectArgs, connectnextop},
    {"connect-nodrive", Stage::kAfterSetup, kConnectArgs, connectnodriveop},
};

const Op& opnamed(std::string_view name) {
  for (const Op& op : kOps)
    if (name == op.name) return op;
  return kOps[0];  // not reached: every name below is in the table
}

// The name of the operation the command line asks for.
const char* choose(const RunSettings& rs) {
  if (rs.help) return "help";
  // Nothing to act on and no setting to store: the status of every drive,
  // before the rest of the start-up.
  if (rs.nargs == 0 && !rs.info && !rs.changed && !rs.debug && !rs.restore) return "status";
  if (rs.info && !rs.debug) return "info";
  if (rs.lonepersistent) return "persistent";
  if (rs.restore) return "restore";
  // Settings switches, /DEBUG or both, and no drive.
  if (rs.nargs == 0) return "settings";
  // The drive argument: only its first character counts.
  const bool star = rs.args[0][0] == '*';
  if (rs.nargs == 1 && !rs.unmap) return star ? "status-star" : "status-letter";
  if (rs.unmap) return star ? "disconnect-all" : "disconnect";
  if (rs.nodrive) return "connect-nodrive";
  return star ? "connect-next" : "connect";
}

}  // namespace

const Op& chooseop(const RunSettings& rs) { return opnamed(choose(rs)); }

bool isstar(const Request& rq) { return rq.drive[0] == '*'; }

void writerow(const RunSettings& rs, const LogRow& row) {
  if (!rs.logging || !row.outcome) return;
  logevent(rs.logpath, rs.logmax, numtext(row.rc, 10), row.outcome, row.what, row.drive, row.unc,
           row.user, row.logon);
}

OpResult syntaxerror(const char* message, const char* what) {
  std::printf("Syntax error: %s%s", message, kHelpHint);
  return {1, {0, "Error", what}};
}

char* hostnametext(RunSettings& rs) {
  static char empty[1] = "";
  return rs.hostnet.hostname ? rs.hostnet.hostname.get() : empty;
}

}  // namespace tavu
