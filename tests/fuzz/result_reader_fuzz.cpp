// Arbitrary bytes as a result document. Whatever the reader accepts must be exactly the text
// filedigest writes for the digests and case it read back: nothing else may get through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/catalogue.h"
#include "output/result_document.h"
#include "output/result_reader.h"

namespace {

using filedigest::hashing::AlgorithmDigest;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::uint8_t nibble(char digit) {
    require((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f') ||
            (digit >= 'A' && digit <= 'F'));
    return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
}

// The digests as bytes, decoded here rather than by the reader, each of its algorithm's length.
std::vector<AlgorithmDigest> digests_of(const filedigest::output::RecordedResult& recorded) {
    std::vector<AlgorithmDigest> digests;
    for (const auto& entry : recorded.digests) {
        const std::string& hex = entry.hex;
        require(hex.size() == 2 * filedigest::hashing::algorithm_info(entry.algorithm).digest_size);
        AlgorithmDigest digest{entry.algorithm, {}};
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            digest.digest.push_back(
                static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
        }
        digests.push_back(std::move(digest));
    }
    return digests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto recorded = filedigest::output::parse_result_document(text);
    if (!recorded) {
        require(!recorded.error().message.empty());
        // One line, and no byte of the document reaches a terminal as a command.
        const std::string& message = recorded.error().message;
        require(std::none_of(message.begin(), message.end(),
                             [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; }));
        return 0;
    }
    require(!recorded->digests.empty());
    require(filedigest::output::build_result_document(digests_of(*recorded), recorded->hex_case) ==
            text);
    return 0;
}
