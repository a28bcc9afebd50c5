#include "platform/os.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tavu {
namespace {

// The table holds only function pointers; a forgotten entry of the native
// table would be a null pointer that the first call through it crashes on.
TEST(NativeOs, EveryEntryIsSet) {
  constexpr size_t kEntries = sizeof(Os) / sizeof(void (*)());
  static_assert(sizeof(Os) % sizeof(void (*)()) == 0, "Os holds function pointers only");
  std::array<uintptr_t, kEntries> entries{};
  static_assert(sizeof(entries) == sizeof(Os));
  std::memcpy(entries.data(), &nativeos(), sizeof(Os));
  for (size_t i = 0; i < kEntries; ++i) EXPECT_NE(entries[i], 0u) << "entry " << i;
}

}  // namespace
}  // namespace tavu
