// How a kernel's implementations are chosen: each kernel keeps one ordered list per architecture,
// best first, ending with a portable form that every CPU supports; the first one this CPU
// supports is used.
#pragma once

#include <span>

namespace filedigest::digests {

inline bool supported_everywhere() {
    return true;
}

template <typename Implementation>
const Implementation& best_supported(std::span<const Implementation> choices) {
    for (const Implementation& choice : choices) {
        if (choice.supported()) {
            return choice;
        }
    }
    return choices.back();
}

}  // namespace filedigest::digests
