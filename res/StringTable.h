#pragma once
#include <cstddef>

namespace qse {

// One user text in the three languages of the product. A null text is a
// missing entry in that language.
struct StringEntry {
    int id;
    const char* english;
    const char* czech;
    const char* slovak;
};

extern const StringEntry kStringTable[];
extern const std::size_t kStringTableSize;

}  // namespace qse
