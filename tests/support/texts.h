// Texts the program prints that several tests expect word for word.
#pragma once

#include <string>

namespace tavu::test {

// The heading of the drive status table, with its rule of 78 dashes.
inline const std::string kStatusHeader =
    "Status       Local  Remote Resource                  Network\n" + std::string(78, '-') + "\n";

}  // namespace tavu::test
