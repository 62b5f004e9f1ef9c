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

#include "../support/cavp.h"

namespace filedigest::digests {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t rate = 136;

// NIST's SHA3-256 byte-oriented sets: messages of 0 to 1088 bits in steps of 8, then long ones.
bool read_sha3_256_records(std::vector<cavp::Record>& records, std::string& error) {
    return cavp::read_files({"SHA3/SHA3_256ShortMsg.rsp", "SHA3/SHA3_256LongMsg.rsp"}, records,
                            error);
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
    EXPECT_EQ(state.position, 0u);
    EXPECT_EQ(cavp::hex_of(finish(state)),
              "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

struct BoundaryCase {
    std::size_t length;
    std::size_t position_after;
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

}  // namespace
}  // namespace filedigest::digests
