#include <array>

#include "digests/crc.h"

#if defined(__x86_64__)
#include "digests/crc_clmul.h"
#endif

namespace filedigest::digests {
namespace {

bool always_supported() {
    return true;
}

constexpr std::array crc32_choices = {
#if defined(__x86_64__)
    CrcImplementation<std::uint32_t>{"vpclmulqdq-256", cpu_has_vpclmul256, crc32_update_vpclmul256},
    CrcImplementation<std::uint32_t>{"pclmulqdq", cpu_has_pclmul, crc32_update_pclmul},
#endif
    CrcImplementation<std::uint32_t>{"bytewise", always_supported, crc32_update_bytewise},
};

constexpr std::array crc64_choices = {
#if defined(__x86_64__)
    CrcImplementation<std::uint64_t>{"vpclmulqdq-256", cpu_has_vpclmul256, crc64_update_vpclmul256},
    CrcImplementation<std::uint64_t>{"pclmulqdq", cpu_has_pclmul, crc64_update_pclmul},
#endif
    CrcImplementation<std::uint64_t>{"bytewise", always_supported, crc64_update_bytewise},
};

template <typename Register, std::size_t Count>
auto best_supported(const std::array<CrcImplementation<Register>, Count>& choices) {
    for (const auto& choice : choices) {
        if (choice.supported()) {
            return choice.update;
        }
    }
    return choices.back().update;
}

}  // namespace

std::span<const CrcImplementation<std::uint32_t>> crc32_implementations() {
    return crc32_choices;
}
std::span<const CrcImplementation<std::uint64_t>> crc64_implementations() {
    return crc64_choices;
}

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t count) {
    static const auto chosen = best_supported(crc32_choices);
    return chosen(crc, data, count);
}

std::uint64_t crc64_update(std::uint64_t crc, const unsigned char* data, std::size_t count) {
    static const auto chosen = best_supported(crc64_choices);
    return chosen(crc, data, count);
}

}  // namespace filedigest::digests
