#include "digests/sha3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cavp.h"

namespace filedigest::digests {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t rate = 136;

// NIST's SHA3-256 byte-oriented sets: messages of 0 to 1088 bits in steps of 8, then long ones.
bool read_sha3_256_records(std::vector<cavp::Record>& records, std::string& error) {
    records.clear();
    for (const char* file : {"SHA3/SHA3_256ShortMsg.rsp", "SHA3/SHA3_256LongMsg.rsp"}) {
        std::vector<cavp::Record> from_file;
        if (!cavp::read_file(cavp::vector_path(file), from_file, error)) {
            return false;
        }
        records.insert(records.end(), from_file.begin(), from_file.end());
    }
    return true;
}

// How one input is cut into absorb calls: the lengths of the pieces, in order.
using SplitPlan = std::vector<std::size_t> (*)(std::size_t total, std::mt19937_64& random);

std::vector<std::size_t> pieces_of(std::size_t total, std::size_t piece) {
    std::vector<std::size_t> pieces(total / piece, piece);
    if (total % piece != 0) {
        pieces.push_back(total % piece);
    }
    return pieces;
}

struct NamedSplit {
    std::string_view name;
    SplitPlan plan;
};

void PrintTo(const NamedSplit& split, std::ostream* out) {
    *out << split.name;
}

const NamedSplit splits[] = {
    {"OneCall",
     [](std::size_t total, std::mt19937_64&) { return std::vector<std::size_t>{total}; }},
    {"SingleBytes", [](std::size_t total, std::mt19937_64&) { return pieces_of(total, 1); }},
    // Pieces one short of and one past the block, so that every call ends at a different place in
    // the block and some calls end exactly on a block's last byte.
    {"Pieces135", [](std::size_t total, std::mt19937_64&) { return pieces_of(total, rate - 1); }},
    {"Pieces137", [](std::size_t total, std::mt19937_64&) { return pieces_of(total, rate + 1); }},
    {"RandomPieces",
     [](std::size_t total, std::mt19937_64& random) {
         std::uniform_int_distribution<std::size_t> length(0, 2 * rate + 5);
         std::vector<std::size_t> pieces;
         for (std::size_t done = 0; done < total;) {
             pieces.push_back(std::min(length(random), total - done));
             done += pieces.back();
         }
         return pieces;
     }},
};

void absorb_in_pieces(Sha3State& state, const Bytes& message,
                      const std::vector<std::size_t>& pieces) {
    std::size_t done = 0;
    for (const std::size_t piece : pieces) {
        sha3_state_absorb(state, message.data() + done, piece);
        done += piece;
    }
    ASSERT_EQ(done, message.size());
}

Bytes finish(Sha3State& state) {
    Bytes digest(32);
    sha3_state_finish(state, digest.data());
    return digest;
}

Bytes sha3_256(const Bytes& message) {
    Sha3State state;
    sha3_state_init(state, 32);
    sha3_state_absorb(state, message.data(), message.size());
    return finish(state);
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class Sha3SplitTest : public ::testing::TestWithParam<NamedSplit> {};

TEST_P(Sha3SplitTest, EveryCavpRecordGivesItsDigest) {
    std::vector<cavp::Record> records;
    std::string error;
    ASSERT_TRUE(read_sha3_256_records(records, error)) << error;
    std::mt19937_64 random(0x5A3u);
    cavp::expect_every_record(records, [&](const Bytes& message) {
        Sha3State state;
        sha3_state_init(state, 32);
        absorb_in_pieces(state, message, GetParam().plan(message.size(), random));
        return finish(state);
    });
}

INSTANTIATE_TEST_SUITE_P(Splits, Sha3SplitTest, ::testing::ValuesIn(splits),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct KnownDigest {
    std::string_view name;
    Bytes message;
    std::string_view digest;
};

// The FIPS 202 examples and the widely published 448-bit and million-byte values.
TEST(Sha3_256, GivesThePublishedDigests) {
    const KnownDigest known[] = {
        {"empty", {}, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
        {"abc", bytes_of("abc"),
         "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {"448 bits", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
        {"a million a", Bytes(1000000, 'a'),
         "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
    };
    for (const KnownDigest& test : known) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(cavp::hex_of(sha3_256(test.message)), test.digest);
    }
}

TEST(Sha3_256, ZeroLengthAbsorbsChangeNothing) {
    Sha3State state;
    sha3_state_init(state, 32);
    const unsigned char byte = 0x61;
    sha3_state_absorb(state, &byte, 0);
    sha3_state_absorb(state, nullptr, 0);
    EXPECT_EQ(state.position, 0);
    EXPECT_EQ(cavp::hex_of(finish(state)),
              "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

struct BoundaryCase {
    std::size_t length;
    std::int32_t position_after;
    bool permuted;  // whether a full block has already gone through the permutation
};

// Around the 136-byte block: one byte short leaves the block open, a full block is permuted at
// once by absorb itself, and one more byte opens the next block.
TEST(Sha3_256, AbsorbStopsAtTheRightPlaceAroundTheBlockBoundary) {
    const BoundaryCase cases[] = {{135, 135, false}, {136, 0, true}, {137, 1, true}};
    std::mt19937_64 random(0xB10C);
    Bytes message(137);
    for (std::uint8_t& byte : message) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (const BoundaryCase& test : cases) {
        for (const NamedSplit& split : splits) {
            SCOPED_TRACE(std::to_string(test.length) + " bytes, " + std::string(split.name));
            const Bytes input(message.begin(),
                              message.begin() + static_cast<std::ptrdiff_t>(test.length));
            Sha3State state;
            sha3_state_init(state, 32);
            absorb_in_pieces(state, input, split.plan(input.size(), random));
            EXPECT_EQ(state.position, test.position_after);
            // The capacity (the last 64 state bytes) is touched by the permutation alone.
            const bool capacity_touched =
                std::any_of(state.lanes.begin() + static_cast<std::ptrdiff_t>(rate / 8),
                            state.lanes.end(), [](std::uint64_t lane) { return lane != 0; });
            EXPECT_EQ(capacity_touched, test.permuted);
        }
    }
}

// The records of exactly 135 bytes (padding 0x06 and 0x80 share one byte) and of exactly one block
// (the padding fills a block of its own).
TEST(Sha3_256, CavpRecordsAtTheBlockBoundaryGiveTheirDigests) {
    std::vector<cavp::Record> records;
    std::string error;
    ASSERT_TRUE(read_sha3_256_records(records, error)) << error;
    for (const std::size_t bits : {(rate - 1) * 8, rate * 8}) {
        SCOPED_TRACE(bits);
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const auto& r) { return r.length_bits == bits; });
        ASSERT_NE(record, records.end());
        EXPECT_EQ(cavp::hex_of(sha3_256(record->message)), cavp::hex_of(record->digest));
    }
}

// --- The permutation on its own: every implementation, and the one the core uses.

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

INSTANTIATE_TEST_SUITE_P(Implementations, KeccakPermutationTest,
                         ::testing::ValuesIn(permutations()), [](const auto& param_info) {
                             std::string name = param_info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace filedigest::digests
