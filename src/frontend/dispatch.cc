// The one operation of a run: check its arguments, carry it out, log the
// outcome and give the exit code; and the operations that only report.
#include <cstdio>
#include <cstring>
#include <optional>

#include "console/help.h"
#include "frontend/ops.h"
#include "net/net.h"

namespace tavu {

namespace {

// The drive: a letter (only the first character counts) or the star.
bool readdrive(const RunSettings& rs, Request* rq) {
  if (rs.args[0][0] == '*') {
    rq->drive[0] = '*';
    return true;
  }
  char c = upperch(rs.args[0][0]);
  if (c < 'A' || c > 'Z') return false;
  rq->drive[0] = c;
  rq->drive[1] = ':';
  return true;
}

// Checks what the operation needs of the command line into rq, in order;
// the result of the run when one of them is wrong.
std::optional<OpResult> checkargs(const RunSettings& rs, unsigned needs, Request* rq) {
  if ((needs & kNeedsDrive) && !readdrive(rs, rq))
    return syntaxerror("Only drives A to Z and * are valid", "Invalid drive letter");
  if (needs & kNeedsPassword) {
    // The third argument, else the /PW value.
    if (rs.args[2] && rs.args[2][0]) {
      if (std::strlen(rs.args[2]) > static_cast<size_t>(kPasswordMax))
        return syntaxerror("Password is too long", "Password too long");
      rq->password = rs.args[2];
    } else {
      rq->password = rs.switchpw;
    }
  }
  if (needs & kNeedsPath) {
    if (!rs.args[1] || !rs.args[1][0]) {
      std::printf("Error: You must specify a path in the format \\\\server\\share\n");
      return OpResult{1, {0, "Error", "Invalid UNC path"}};
    }
    strcopyn(rq->unc, rs.args[1], kPathMax);
    uncserver(rq->unc, rq->server);
    if (rq->server[0]) strlower(rq->server);
  }
  return std::nullopt;
}

// After a status listing: a store of connections that could not be read is
// named on standard error, and its code is the run's.
int32_t listingtrouble(int32_t trouble) {
  if (trouble) tabletrouble(trouble, true);
  return trouble;
}

}  // namespace

int32_t dispatch(RunSettings& rs, const Op& op) {
  Request rq;
  std::optional<OpResult> result = checkargs(rs, op.needs, &rq);
  if (!result) result = op.run(rs, rq);
  writerow(rs, result->row);
  return result->code;
}

void showpersist(int16_t persistent) {
  std::printf("New Tavu connections will ");
  if (!persistent) std::printf("not ");
  std::printf("be remembered by Windows\n\n");
}

char* numtext(int32_t value, int radix) {
  static char buf[18];
  if (radix < 2 || radix > 36) radix = 10;
  char digits[40];
  int n = 0;
  bool negative = value < 0;
  // Work on the magnitude as unsigned so the most negative value is exact.
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    uint32_t d = magnitude % static_cast<uint32_t>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude && n < 32);
  int pos = 0;
  if (negative) buf[pos++] = '-';
  while (n > 0 && pos < static_cast<int>(sizeof buf) - 1) buf[pos++] = digits[--n];
  buf[pos] = '\0';
  return buf;
}

OpResult helpop(RunSettings&, const Request&) { showhelp(0x40, 7, 0); }

OpResult infoop(RunSettings& rs, const Request&) {
  showinfo(rs);
  return {};
}

// No argument: the status of every drive; no log row.
OpResult statusop(RunSettings& rs, const Request&) {
  std::printf("Use %s\n", "Tavu /? for help");
  showpersist(rs.persistent);
  int32_t trouble = 0;
  int32_t listed = showall(&trouble);
  if (trouble) return {listingtrouble(trouble)};
  if (listed > 0)
    std::printf("The command completed successfully\n");
  else
    std::printf("No active network connections found\n");
  return {};
}

// A lone drive argument: the status of that letter, or of every letter.
OpResult letterstatusop(RunSettings& rs, const Request& rq) {
  showpersist(rs.persistent);
  statusheader();
  int32_t trouble = 0;
  int32_t rc = showdrive(rq.drive, 1, &trouble);
  return {listingtrouble(trouble), {rc, "Success", "Drive status"}};
}

OpResult starstatusop(RunSettings& rs, const Request&) {
  showpersist(rs.persistent);
  int32_t trouble = 0;
  int32_t rc = showall(&trouble);
  return {listingtrouble(trouble), {rc, "Success", "Drive status"}};
}

// A lone /PERSISTENT reports the setting; it fails when the setting could
// not be stored.
OpResult persistentop(RunSettings& rs, const Request&) {
  if (rs.notstored) return {kSettingsNotStored, {kSettingsNotStored, "Failure", "Persistent"}};
  if (rs.quiet) return {};
  showpersist(rs.persistent);
  std::printf("The command completed successfully\n");
  return {0, {0, "Success", "Persistent"}};
}

// Settings switches or /DEBUG and no drive: a run that only stores settings
// fails when they could not be stored.
OpResult settingsop(RunSettings& rs, const Request&) {
  return {rs.notstored && settingsonly(rs) ? kSettingsNotStored : 0};
}

}  // namespace tavu
