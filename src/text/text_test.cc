#include "text/text.h"

#include <gtest/gtest.h>

namespace tavu {
TEST(Text, Placeholder) { EXPECT_EQ(upperch('a'), 'A'); }
}  // namespace tavu
