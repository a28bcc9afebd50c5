// Help screen and pager.
#pragma once

namespace tavu {

constexpr int kHelpLines = 46;
extern const char* const helptext[kHelpLines];

// Shows the help text page by page; ends the process when Esc is pressed.
[[noreturn]] void showhelp(int banner, int foreground, int background);

}  // namespace tavu
