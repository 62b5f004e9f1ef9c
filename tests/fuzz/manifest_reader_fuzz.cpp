// Arbitrary bytes as a manifest. Whatever the reader accepts must be exactly the text the writer
// gives for the manifest it read back, sorted, each path once, and every path one that stays below
// the root: nothing else may get through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "output/manifest.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The rules a path keeps on every system, checked here apart from the reader's own code.
bool stays_below_the_root(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/' ||
        path.find('\0') != std::string_view::npos || path.find("//") != std::string_view::npos) {
        return false;
    }
    const std::string framed = "/" + std::string(path) + "/";
    return framed.find("/./") == std::string::npos && framed.find("/../") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = filedigest::output::parse_manifest(text);
    if (!manifest) {
        require(!manifest.error().message.empty());
        require(manifest.error().message.find('\n') == std::string::npos);
        return 0;
    }
    require(filedigest::output::build_manifest(*manifest) == text);
    for (std::size_t i = 0; i < manifest->entries.size(); ++i) {
        require(stays_below_the_root(manifest->entries[i].path));
        require(i == 0 || manifest->entries[i - 1].path < manifest->entries[i].path);
    }
    return 0;
}
