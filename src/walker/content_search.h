#pragma once
#include <stdexcept>
#include <string_view>

#include "walker/criteria.h"

namespace vellora::platform {
class FileSystem;
}

namespace vellora::walker {

// A file that could not be opened or read during a content search.
class EFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Size of one read of the content search.
inline constexpr std::size_t kContentChunkSize = 61'440;

// Whether the file holds the phrase (or, with csoNegate, does not). The first bytes pick the
// encoding: a UTF-16 mark (either byte order) searches the Unicode variant, a UTF-8 mark the UTF-8
// variant, anything else the whole file byte by byte for the ANSI variant. Raises EFileError when
// the file cannot be opened or read.
bool FileContainsPhrase(const platform::FileSystem& fileSystem, std::u16string_view fileName,
                        const TStringVariants& variants, TContentSearchOptions options);

}  // namespace vellora::walker
