#include "digests/keccak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../support/cavp.h"
#include "../support/guarded_pages.h"

namespace filedigest::digests {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t rate = 136;  // SHA3-256's

// NIST's SHA3-256 byte-oriented sets: messages of 0 to 1088 bits in steps of 8, then long ones.
bool read_sha3_256_records(std::vector<cavp::Record>& records, std::string& error) {
    return cavp::read_files({"SHA3/SHA3_256ShortMsg.rsp", "SHA3/SHA3_256LongMsg.rsp"}, records,
                            error);
}

// Every implementation of the permutation, and the one the sponge uses.
struct Permutation {
    std::string name;
    bool (*supported)();
    void (*permute)(KeccakLanes& lanes);
    void (*absorb)(KeccakLanes& lanes, const unsigned char* data, std::size_t blocks,
                   std::size_t rate);
};

void PrintTo(const Permutation& permutation, std::ostream* out) {
    *out << permutation.name;
}

std::vector<Permutation> permutations() {
    std::vector<Permutation> all;
    for (const KeccakImplementation& implementation : keccak_implementations()) {
        all.push_back({implementation.name, implementation.supported, implementation.permute,
                       implementation.absorb});
    }
    all.push_back({"chosen", [] { return true; }, &keccak_f1600, &keccak_absorb_blocks});
    return all;
}

// SHA3-256 built straight from the FIPS 202 definition around the given permutation: pad the whole
// message first, then XOR one 136-byte block at a time into the first 17 lanes and permute.
Bytes sha3_256_blockwise(void (*permute)(KeccakLanes&), const Bytes& message) {
    Bytes padded = message;
    padded.push_back(0x06);
    padded.resize((padded.size() + rate - 1) / rate * rate, 0x00);
    padded.back() |= 0x80;
    KeccakLanes lanes{};
    for (std::size_t block = 0; block < padded.size(); block += rate) {
        for (std::size_t lane = 0; lane < rate / 8; ++lane) {
            std::uint64_t word = 0;
            for (std::size_t byte = 0; byte < 8; ++byte) {
                word |= std::uint64_t{padded[block + 8 * lane + byte]} << (8 * byte);
            }
            lanes[lane] ^= word;
        }
        permute(lanes);
    }
    Bytes digest;
    for (std::size_t i = 0; i < 32; ++i) {
        digest.push_back(static_cast<std::uint8_t>(lanes[i / 8] >> (8 * (i % 8))));
    }
    return digest;
}

class KeccakPermutationTest : public ::testing::TestWithParam<Permutation> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) {
            GTEST_SKIP() << GetParam().name << " does not run on this CPU";
        }
    }
};

// The Keccak team's KeccakF-1600-IntermediateValues.txt: the permutation applied to the all-zero
// state, then once more to its own output. Lane i is A[x, y] with i = x + 5y.
TEST_P(KeccakPermutationTest, ZeroStateGivesThePublishedOutputs) {
    constexpr KeccakLanes once = {
        0xF1258F7940E1DDE7, 0x84D5CCF933C0478A, 0xD598261EA65AA9EE, 0xBD1547306F80494D,
        0x8B284E056253D057, 0xFF97A42D7F8E6FD4, 0x90FEE5A0A44647C4, 0x8C5BDA0CD6192E76,
        0xAD30A6F71B19059C, 0x30935AB7D08FFC64, 0xEB5AA93F2317D635, 0xA9A6E6260D712103,
        0x81A57C16DBCF555F, 0x43B831CD0347C826, 0x01F22F1A11A5569F, 0x05E5635A21D9AE61,
        0x64BEFEF28CC970F2, 0x613670957BC46611, 0xB87C5A554FD00ECB, 0x8C3EE88A1CCF32C8,
        0x940C7922AE3A2614, 0x1841F924A2C509E4, 0x16F53526E70465C2, 0x75F644E97F30A13B,
        0xEAF1FF7B5CECA249};
    constexpr KeccakLanes twice = {
        0x2D5C954DF96ECB3C, 0x6A332CD07057B56D, 0x093D8D1270D76B6C, 0x8A20D9B25569D094,
        0x4F9C4F99E5E7F156, 0xF957B9A2DA65FB38, 0x85773DAE1275AF0D, 0xFAF4F247C3D810F7,
        0x1F1B9EE6F79A8759, 0xE4FECC0FEE98B425, 0x68CE61B6B9CE68A1, 0xDEEA66C4BA8F974F,
        0x33C43D836EAFB1F5, 0xE00654042719DBD9, 0x7CF8A9F009831265, 0xFD5449A6BF174743,
        0x97DDAD33D8994B40, 0x48EAD5FC5D0BE774, 0xE3B8C8EE55B7B03C, 0x91A0226E649E42E9,
        0x900E3129E7BADD7B, 0x202A9EC5FAA3CCE8, 0x5B3402464E1C3DB6, 0x609F4E62A44C1059,
        0x20D06CD26A8FBF5C};
    KeccakLanes lanes{};
    GetParam().permute(lanes);
    EXPECT_EQ(lanes, once);
    GetParam().permute(lanes);
    EXPECT_EQ(lanes, twice);
}

TEST_P(KeccakPermutationTest, SpongeOverItGivesEveryCavpDigest) {
    std::vector<cavp::Record> records;
    std::string error;
    ASSERT_TRUE(read_sha3_256_records(records, error)) << error;
    const auto permute = GetParam().permute;
    cavp::expect_every_record(
        records, [permute](const Bytes& message) { return sha3_256_blockwise(permute, message); });
}

// Against the byte-wise sponge step over the reference permutation: every standard rate, one that
// is not a whole number of lanes, and block counts of 0, 1 and several, from a state that is not
// all zero.
TEST_P(KeccakPermutationTest, AbsorbingWholeBlocksMatchesTheReference) {
    std::mt19937_64 random(1600);
    KeccakLanes start{};
    for (auto& lane : start) {
        lane = random();
    }
    for (const std::size_t block_rate : {std::size_t{168}, std::size_t{144}, std::size_t{136},
                                         std::size_t{104}, std::size_t{72}, std::size_t{100}}) {
        for (const std::size_t blocks : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            Bytes data(block_rate * blocks);
            for (auto& byte : data) {
                byte = static_cast<std::uint8_t>(random());
            }
            KeccakLanes expected = start;
            for (std::size_t block = 0; block < blocks; ++block) {
                for (std::size_t i = 0; i < block_rate; ++i) {
                    expected[i / 8] ^= std::uint64_t{data[block * block_rate + i]} << (8 * (i % 8));
                }
                keccak_f1600_reference(expected);
            }
            KeccakLanes lanes = start;
            GetParam().absorb(lanes, data.data(), blocks, block_rate);
            EXPECT_EQ(lanes, expected) << "rate " << block_rate << ", " << blocks << " blocks";
        }
    }
}

// Whole blocks placed right against a page that cannot be touched, before them and after them, at
// every rate of the test above, from none up to four blocks, and starting (or ending) at every
// alignment to a cache line: a read beyond either end faults at once. Against the plain form, the
// last of the list.
TEST_P(KeccakPermutationTest, AbsorbingReadsNothingBeyondEitherEndOfTheBlocks) {
    constexpr std::size_t most_blocks = 4;
    constexpr std::size_t alignments = 64;
    constexpr std::size_t widest_rate = 168;
    const auto pages = test::GuardedPages::map(most_blocks * widest_rate + alignments);
    ASSERT_NE(pages, nullptr) << std::strerror(errno);
    std::mt19937_64 random(0x9A6E);
    KeccakLanes start{};
    for (auto& lane : start) {
        lane = random();
    }
    Bytes data(most_blocks * widest_rate);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (const std::size_t block_rate :
         {std::size_t{widest_rate}, std::size_t{144}, std::size_t{136}, std::size_t{104},
          std::size_t{72}, std::size_t{100}}) {
        for (std::size_t blocks = 0; blocks <= most_blocks; ++blocks) {
            const std::span<const unsigned char> input(data.data(), blocks * block_rate);
            KeccakLanes expected = start;
            keccak_implementations().back().absorb(expected, input.data(), blocks, block_rate);
            test::at_each_guard(*pages, input, alignments, [&](auto placed, const char* where) {
                KeccakLanes lanes = start;
                GetParam().absorb(lanes, placed.data(), blocks, block_rate);
                ASSERT_EQ(lanes, expected)
                    << "rate " << block_rate << ", " << blocks << " blocks at "
                    << static_cast<const void*>(placed.data()) << ", " << where;
            });
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, KeccakPermutationTest,
                         ::testing::ValuesIn(permutations()), [](const auto& param_info) {
                             std::string name = param_info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace filedigest::digests
