#include "drive/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavu::drive {
namespace {

using Entries = std::vector<std::pair<std::string, off_t>>;

Entries decoded(const std::string& batch, bool* whole) {
  Entries out;
  *whole = eachentry(batch, [&](const char* name, const struct stat& st) {
    out.emplace_back(name, st.st_size);
  });
  return out;
}

// A listing's entries come back whole and in order, names of any length
// (empty and non-ASCII included) with their attributes.
TEST(ListingBatch, EntriesRoundTrip) {
  Entries in{{"a", 1}, {"", 0}, {std::string(255, 'n'), 1 << 30}, {"b\xc3\xa4r", -1}};
  std::string batch;
  for (const auto& [name, size] : in) {
    struct stat st = {};
    st.st_size = size;
    addentry(&batch, name.c_str(), st);
  }
  bool whole = false;
  EXPECT_EQ(decoded(batch, &whole), in);
  EXPECT_TRUE(whole);
}

// A damaged batch is refused where the damage starts: cut anywhere but at
// an entry's end, or with a name that holds a NUL.
TEST(ListingBatch, DamagedBatchesAreRefused) {
  std::string batch;
  struct stat st = {};
  addentry(&batch, "first", st);
  const size_t one = batch.size();
  addentry(&batch, "second", st);
  for (size_t cut = 1; cut < batch.size(); ++cut) {
    SCOPED_TRACE(cut);
    bool whole = true;
    Entries got = decoded(batch.substr(0, cut), &whole);
    EXPECT_EQ(whole, cut == one);
    EXPECT_EQ(got.size(), cut >= one ? 1u : 0u);
  }
  std::string nul = batch;
  nul[one + 4 + 2] = '\0';  // inside "second"
  bool whole = true;
  EXPECT_EQ(decoded(nul, &whole).size(), 1u);
  EXPECT_FALSE(whole);
}

}  // namespace
}  // namespace tavu::drive
