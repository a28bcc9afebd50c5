// Asking for a password: on the console, or from standard input when there
// is no console.
#pragma once

#include <cstddef>

namespace tavu {

// How a request for a password ended.
enum class PasswordRead {
  kOk,         // the buffer holds the password
  kTooLong,    // more characters than the buffer holds
  kCancelled,  // Esc or Ctrl-C at the prompt, or the keyboard went away
  kNoInput,    // no console, and standard input gives no line
};

// Asks for a password. With a console keyboard: shows the prompt on the
// console, reads keys without echo (Backspace removes the last character,
// Enter ends, Esc and Ctrl-C cancel) and ends the line on the console.
// Without one: reads one line from standard input when that is a pipe or a
// file (CR LF or LF ends it, or the end of the input). The buffer receives
// at most size - 1 characters; it is cleared on anything but kOk.
PasswordRead askpassword(const char* prompt, char* buf, size_t size);

}  // namespace tavu
