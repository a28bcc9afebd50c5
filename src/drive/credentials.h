// What a drive logs on with, and its form on the way from a run to a
// running drive server (handover.h). The password is wiped from memory when
// a Credentials goes.
#pragma once

#include <string>
#include <string_view>

namespace tavu::drive {

struct Credentials {
  std::string domain;  // empty: the library's workgroup
  std::string user;
  std::string password;
  bool kerberos = false;  // the Kerberos ticket in the user's cache
  bool ccache = false;    // the logged-on user's cached logons

  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials& operator=(const Credentials&);
  ~Credentials();
};

// The message: "tavu-credentials 1\n", then four fields each ended by a
// NUL byte: the flags ("k" for kerberos, "c" for ccache, in that order,
// "-" for none), the domain, the user and the password.
std::string encodecredentials(const Credentials& c);
// false for anything encodecredentials does not make; limits: domain and
// user 256 bytes, password 256 bytes.
bool decodecredentials(std::string_view text, Credentials* out);

}  // namespace tavu::drive
