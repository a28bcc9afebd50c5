#include "console/help.h"

#include <cstdio>

#include "console/console.h"
#include "platform/os.h"
#include "text/text.h"

namespace tavu {

const char* const helptext[kHelpLines] = {
    "           Tavu v2.08",
    "",
    "Syntax: drive | * [\\\\computername\\sharename[\\folder] [password] [switches]",
    "",
    "Syntax: Tavu *  \\\\servername\\sharename   (Map next drive to \\\\server\\share)",
    "Syntax: Tavu x: \\\\servername\\sharename   (Map X: to \\\\server\\share)",
    "Syntax: Tavu x: /d                       (Delete specified mapped drive)",
    "Syntax: Tavu *  /d                       (Delete all mapped drives)",
    "Syntax: Tavu x:                          (Show specified drive status)",
    "Syntax: Tavu                             (Show status of all mapped drives)",
    "",
    "* or a drive-letter are mandatory, positional argument order must be maintained",
    "Only drive letters C to Z inclusive may be mapped, A to B are reserved",
    "",
    "                   Switches",
    "                   --------",
    "/d                 Delete specified drive(s)",
    "/i                 Show information",
    "/q                 Quiet operation (Use /v to re-enable verbose mode)",
    "/persistent:yes|no Set OS-persistent connections (Yes or no)",
    "/p                 Same as /persistent:yes",
    "/f[orce]           Force disconnect if connection is active (Use with /d)",
    "/nolog             Disable logging to Tavu.CSV (Use /log to re-enable)",
    "/log               (Re)enable CSV format status logging - see /nolog",
    "                   Also resets any custom log file path to the default",
    "/log[=filename]    Log events to \"filename\" (Defaut is Tavu.CSV)",
    "                   Additional error info is echoed to the console",
    "/logmax=nnnnn      Set logfile max to nnnnn bytes (10mb is the default)",
    "/config=filename   Set alternate INI configuration file path/name",
    "                   Default is to store config in user's private appdata folder",
    "/pw=password       Use the password given as \"password\" (Alternate syntax)",
    "                   Passwords are case-sensitive with a maximum of 50 characters",
    "/user=username     Specify username to authenticate as. Default is current user",
    "                   Advanced format /user:domain\\username is supported",
    "/nodrive           Don't actually map the specified drive letter",
    "                   Use to authenticate to a remote UNC resource",
    "/save              Save passwords in INI file (insecure - default = OFF)",
    "/v                 Re-enable verbose mode after using /q",
    "/rev[erse]         Map drives in reverse order Z to C rather than C to Z",
    "",
    "                   Encrypted passwords are locked to a single user login on",
    "                   the current workstation using medium-strength encryption",
    "                   The config file should be kept secure in a private folder",
    "                   Only Microsoft/SMB networking is supported at present",
    "",
    ("                   For support visit " TAVU_SUPPORT_URL),
};

namespace {

constexpr uint16_t kEndPromptAttr = 0x70;

// Lines per page: two rows of the window stay free for the prompt and the
// line feed after it. A window of fewer than 3 rows, or a console that can't
// be queried (standard output is not a terminal), gets no paging: one page
// holds the whole text, so the text is written whole and then the prompt
// comes.
int pageheight() {
  int rows = screenrows();
  if (rows < 3) return kHelpLines;
  return rows - 2 < kHelpLines ? rows - 2 : kHelpLines;
}

// The banner goes straight to the console in its colour, as a bar 79
// columns wide, as the prompts do, also when standard output is redirected;
// its line end goes to standard output with the other lines.
void writebanner(uint16_t bannerattr, uint16_t textattr) {
  char bar[128];
  std::snprintf(bar, sizeof bar, "%-79s", helptext[0]);
  setcolour(bannerattr);
  os().conwrite(bar);
  setcolour(textattr);
  std::printf("\n");
}

// Moves the cursor up one row, keeping its column, so that the next line is
// written over the prompt.
void backoverprompt() { cursorto(cursorcol(), cursorrow() - 1); }

}  // namespace

void showhelp(int banner, int foreground, int background) {
  const uint16_t textattr = static_cast<uint16_t>(foreground) | static_cast<uint16_t>(background);
  const uint16_t bannerattr =
      static_cast<uint16_t>((banner & 128) ? banner : (banner | 15));

  int page = pageheight();
  setcolour(textattr);
  clearscreen();
  int start = 0;
  for (;;) {
    int i = start;
    while (i < kHelpLines) {
      page = pageheight();
      if (i == 0)
        writebanner(bannerattr, textattr);
      else
        std::printf("%s\r\n", helptext[i]);

      int next = i + 1;
      if (i >= 1 && (i + 1) % page == 0) {
        int key = promptkey("-- More (ESC quits) --", 7, 0);
        backoverprompt();
        if (key == kKeyEsc) quitmsg(nullptr, 0);
        if (key == kKeyExtended) {
          switch (readkey()) {
            case kScanHome:
              clearscreen();
              next = 0;
              break;
            case kScanDown:
            case kScanPageDown:
              clearscreen();
              break;
            case kScanEnd:
              clearscreen();
              next = kHelpLines - kHelpLines % page;
              break;
            case kScanUp:
            case kScanPageUp:
              clearscreen();
              next = i + 1 - 2 * page;
              if (next < 0) next = 0;
              break;
            default:
              break;
          }
        }
      }
      i = next;
    }

    setcolour(kEndPromptAttr);
    std::printf("-- End - ESC to Close --");
    setcolour(textattr);
    int key = readkey();
    backoverprompt();
    if (key == kKeyEsc) quitmsg(nullptr, 0);
    if (key == kKeyExtended) {
      switch (readkey()) {
        case kScanUp:
        case kScanPageUp:
          start = kHelpLines - kHelpLines % page - page;
          if (start < 0) start = 0;
          break;
        case kScanHome:
          start = 0;
          break;
        default:
          break;
      }
    }
    setcolour(textattr);
    clearscreen();
  }
}

}  // namespace tavu
