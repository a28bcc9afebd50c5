// A batch of a listing's entries as the drive server reads it from one of
// its workers (drive/channel.h). Input: the batch.
//
// Properties: a batch the decoder takes whole is exactly what the encoder
// makes of the entries it gave (nothing dropped, added or changed), and
// what the encoder makes of any names and attributes decodes to them.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive/channel.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view batch(reinterpret_cast<const char*>(data), size);
  std::string again;
  if (tavu::drive::eachentry(batch, [&](const char* name, const struct stat& st) {
        tavu::drive::addentry(&again, name, st);
      }))
    FUZZ_CHECK(again == batch);

  // The input's fields as names, each with attributes made from its bytes.
  std::vector<std::pair<std::string, struct stat>> made;
  std::string encoded;
  for (const std::string& field : tavu::fuzz::fields(data, size, 8)) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    std::memcpy(&st, field.data(), std::min(field.size(), sizeof st));
    made.emplace_back(tavu::fuzz::ctext(field), st);
    tavu::drive::addentry(&encoded, made.back().first.c_str(), st);
  }
  size_t i = 0;
  FUZZ_CHECK(tavu::drive::eachentry(encoded, [&](const char* name, const struct stat& st) {
    FUZZ_CHECK(i < made.size() && made[i].first == name &&
               std::memcmp(&made[i].second, &st, sizeof st) == 0);
    ++i;
  }));
  FUZZ_CHECK(i == made.size());
  return 0;
}
