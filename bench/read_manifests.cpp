// Reads every manifest named on the command line with the project's reader and keeps them all, as
// merge must before it writes: what bench/tree.py holds merge against. Exits 1, with the reader's
// line on standard error, at the first that cannot be read.
#include <iostream>
#include <utility>
#include <vector>

#include "output/manifest.h"

int main(int argc, char** argv) {
    std::vector<filedigest::output::Manifest> manifests;
    for (int i = 1; i < argc; ++i) {
        auto manifest = filedigest::output::read_manifest(argv[i]);
        if (!manifest) {
            std::cerr << manifest.error().message << '\n';
            return 1;
        }
        manifests.push_back(std::move(*manifest));
    }
    return 0;
}
