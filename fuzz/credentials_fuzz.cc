// The credentials a run hands to a running drive server (drive/credentials.h).
// Input: the message as the server reads it from its socket.
//
// Properties: a message the decoder takes is exactly what the encoder makes
// of what it decoded (nothing is dropped or added on the way), and what the
// encoder makes of any credentials within the limits decodes to the same
// credentials.
#include <string>
#include <string_view>

#include "drive/credentials.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tavu::drive::Credentials c;
  if (tavu::drive::decodecredentials(text, &c))
    FUZZ_CHECK(tavu::drive::encodecredentials(c) == text);

  // The input's lines as credentials of their own.
  std::vector<std::string> f = tavu::fuzz::fields(data, size, 4);
  tavu::drive::Credentials made;
  made.kerberos = !f[0].empty() && (f[0][0] & 1);
  made.ccache = !f[0].empty() && (f[0][0] & 2);
  made.domain = tavu::fuzz::ctext(f[1]).substr(0, 256);
  made.user = tavu::fuzz::ctext(f[2]).substr(0, 256);
  made.password = tavu::fuzz::ctext(f[3]).substr(0, 256);
  tavu::drive::Credentials back;
  FUZZ_CHECK(tavu::drive::decodecredentials(tavu::drive::encodecredentials(made), &back));
  FUZZ_CHECK(back.domain == made.domain && back.user == made.user &&
             back.password == made.password && back.kerberos == made.kerberos &&
             back.ccache == made.ccache);
  return 0;
}
