/*
 * Implements the step-by-step reference Keccak-f[1600], the scalar unrolled wrapper and the
 * generic block absorber. It sends the public permute and absorb calls to one implementation
 * chosen on first use. keccak_f1600 and keccak_absorb_blocks share that choice through chosen(),
 * so one state is never continued by a different kernel.
 */
#include <bit>
#include <cstring>

#include "digests/keccak_internal.h"

namespace filedigest::digests {
namespace {

// The entries live in static arrays, so keeping a reference to one beyond the call is valid.
const KeccakImplementation& chosen() {
    static const KeccakImplementation& best = best_supported(keccak_implementations());
    return best;
}

}  // namespace

void keccak_f1600_reference(KeccakLanes& lanes) {
    for (const std::uint64_t round_constant : keccak_round_constants) {
        std::uint64_t parity[5];
        for (std::size_t x = 0; x < 5; ++x) {
            // Theta: the parity of each column x over its five rows.
            parity[x] = lanes[x] ^ lanes[x + 5] ^ lanes[x + 10] ^ lanes[x + 15] ^ lanes[x + 20];
        }
        for (std::size_t x = 0; x < 5; ++x) {
            // D[x] = C[x-1] ^ rotl(C[x+1], 1); (x + 4) % 5 is x - 1 without going below zero, so x
            // = 0 uses column 4.
            const std::uint64_t d = parity[(x + 4) % 5] ^ std::rotl(parity[(x + 1) % 5], 1);
            for (std::size_t y = 0; y < 5; ++y) {
                lanes[keccak_position(x, y)] ^= d;
            }
        }

        // Rho and pi write into a copy because pi moves lanes onto positions not yet read; lane
        // (1,0) goes to (0,2), index 10 by i = x + 5y.
        KeccakLanes moved;
        for (std::size_t x = 0; x < 5; ++x) {
            for (std::size_t y = 0; y < 5; ++y) {
                const std::size_t from = keccak_position(x, y);
                moved[keccak_position(y, 2 * x + 3 * y)] =
                    std::rotl(lanes[from], keccak_rho_offsets[from]);
            }
        }

        // Chi reads only from moved, so each lane's result depends on the lanes before this step,
        // not on neighbours already updated.
        for (std::size_t x = 0; x < 5; ++x) {
            for (std::size_t y = 0; y < 5; ++y) {
                lanes[keccak_position(x, y)] =
                    moved[keccak_position(x, y)] ^
                    (~moved[keccak_position(x + 1, y)] & moved[keccak_position(x + 2, y)]);
            }
        }

        // Iota: only lane (0,0) takes the constant, one constant for each of the 24 rounds.
        lanes[0] ^= round_constant;
    }
}

void keccak_f1600_unrolled(KeccakLanes& lanes) {
    keccak_unrolled_permutation<KeccakScalarLanes>(lanes);
}

void keccak_absorb_blocks_with(void (*permute)(KeccakLanes&), KeccakLanes& lanes,
                               const unsigned char* data, std::size_t blocks, std::size_t rate) {
    // Whole lanes are XORed as native words and the rest through the byte view; both match the
    // least-significant-first layout of keccak.h only on little-endian hosts.
    static_assert(std::endian::native == std::endian::little,
                  "the state's byte view relies on little-endian lanes");
    auto* bytes = reinterpret_cast<unsigned char*>(lanes.data());
    // rate need not be a multiple of 8: rate 72 gives 9 whole lanes and no loose bytes, while rate
    // 20 gives 2 lanes and then bytes 16 to 19 one at a time.
    const std::size_t whole_lanes = rate / sizeof(std::uint64_t);
    for (std::size_t block = 0; block < blocks; ++block, data += rate) {
        for (std::size_t lane = 0; lane < whole_lanes; ++lane) {
            std::uint64_t word = 0;
            // memcpy reads the word from data at any alignment.
            std::memcpy(&word, data + lane * sizeof word, sizeof word);
            lanes[lane] ^= word;
        }
        for (std::size_t i = whole_lanes * sizeof(std::uint64_t); i < rate; ++i) {
            bytes[i] ^= data[i];
        }
        permute(lanes);
    }
}

void keccak_f1600(KeccakLanes& lanes) {
    chosen().permute(lanes);
}

// The chosen absorb may be a dedicated loop rather than keccak_absorb_blocks_with; either way each
// block is XORed in and then permuted.
void keccak_absorb_blocks(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                          std::size_t rate) {
    chosen().absorb(lanes, data, blocks, rate);
}

}  // namespace filedigest::digests
