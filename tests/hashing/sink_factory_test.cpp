#include <blake3.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../support/cavp.h"
#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"

namespace filedigest::hashing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t block_size = std::size_t{1} << 20;  // what the file pass reads at a time

struct AlgorithmCase {
    HashAlgorithm algorithm;
    std::string_view name;
    std::string_view empty_digest;
    std::string_view abc_digest;
};

// The published digests of the empty message and of "abc" (FIPS 180 and 202 examples, the BLAKE3
// and xxHash references, CRC-32/ISO-HDLC and CRC-64/XZ), in the order the sinks write them.
constexpr AlgorithmCase algorithm_cases[] = {
    {HashAlgorithm::Sha256, "Sha256",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HashAlgorithm::Crc32, "Crc32", "00000000", "352441c2"},
    {HashAlgorithm::Blake3, "Blake3",
     "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
     "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
    {HashAlgorithm::Sha512, "Sha512",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    // The value's usual hex form, most significant byte first (not the 990977adf52cbc44 of a
    // little-endian dump).
    {HashAlgorithm::XxHash, "XxHash", "ef46db3751d8e999", "44bc2cf5ad770999"},
    {HashAlgorithm::Sha3_256, "Sha3_256",
     "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {HashAlgorithm::Crc64, "Crc64", "0000000000000000", "2cd8094a1a277627"},
    {HashAlgorithm::Sha384, "Sha384",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7"},
};

void PrintTo(const AlgorithmCase& test, std::ostream* out) {
    *out << test.name;
}

template <typename Register>
Bytes big_endian_bytes(Register value) {
    Bytes bytes;
    for (int byte = static_cast<int>(sizeof(Register)) - 1; byte >= 0; --byte) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
    }
    return bytes;
}

// The reflected CRC one bit at a time: start all ones, final complement.
template <typename Register>
Bytes crc_bitwise(Register reflected_polynomial, const Bytes& data) {
    Register crc = static_cast<Register>(~Register{0});
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<Register>((crc >> 1) ^ reflected_polynomial)
                                 : static_cast<Register>(crc >> 1);
        }
    }
    return big_endian_bytes(static_cast<Register>(~crc));
}

// The digest by a route that shares nothing with the sink, where there is one: the libraries'
// one-shot functions and a bit-at-a-time CRC.
std::optional<Bytes> independent_digest(HashAlgorithm algorithm, const Bytes& data) {
    switch (algorithm) {
        case HashAlgorithm::Crc32:
            return crc_bitwise<std::uint32_t>(0xEDB88320u, data);
        case HashAlgorithm::Crc64:
            return crc_bitwise<std::uint64_t>(0xC96C5795D7870F42u, data);
        case HashAlgorithm::XxHash: {
            XXH64_canonical_t canonical;
            XXH64_canonicalFromHash(&canonical, XXH64(data.data(), data.size(), 0));
            return Bytes(std::begin(canonical.digest), std::end(canonical.digest));
        }
        case HashAlgorithm::Blake3: {
            blake3_hasher hasher;
            blake3_hasher_init(&hasher);
            blake3_hasher_update(&hasher, data.data(), data.size());
            Bytes digest(BLAKE3_OUT_LEN);
            blake3_hasher_finalize(&hasher, digest.data(), digest.size());
            return digest;
        }
        default:
            return std::nullopt;
    }
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes random_bytes(std::mt19937_64& random, std::size_t count) {
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

std::unique_ptr<HashSink> make_sink(HashAlgorithm algorithm) {
    std::unique_ptr<HashSink> sink;
    std::string error;
    EXPECT_TRUE(create_hash_sink(algorithm, sink, error)) << error;
    return sink;
}

// Feeds data in pieces of the given lengths and finalizes; every call must succeed and leave the
// error text alone.
Bytes digest_in_pieces(HashAlgorithm algorithm, const Bytes& data,
                       const std::vector<std::size_t>& pieces) {
    const std::unique_ptr<HashSink> sink = make_sink(algorithm);
    if (!sink) {
        return {};
    }
    std::string error = "untouched";
    // Never a null pointer, not even for an empty input: the file pass always hands its buffer.
    static const std::uint8_t nothing = 0;
    const std::uint8_t* const base = data.empty() ? &nothing : data.data();
    std::size_t done = 0;
    for (const std::size_t piece : pieces) {
        EXPECT_TRUE(sink->update(base + done, piece, error)) << error;
        done += piece;
    }
    EXPECT_EQ(done, data.size());
    Bytes digest;
    EXPECT_TRUE(sink->finalize(digest, error)) << error;
    EXPECT_EQ(error, "untouched");
    return digest;
}

Bytes digest_of(HashAlgorithm algorithm, const Bytes& data) {
    return digest_in_pieces(algorithm, data, {data.size()});
}

class HashSinkTest : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(HashSinkTest, FinalizedAtOnceGivesTheEmptyInputDigest) {
    std::unique_ptr<HashSink> sink;
    std::string error = "untouched";
    ASSERT_TRUE(create_hash_sink(GetParam().algorithm, sink, error)) << error;
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(error, "untouched");
    Bytes digest;
    ASSERT_TRUE(sink->finalize(digest, error)) << error;
    EXPECT_EQ(cavp::hex_of(digest), GetParam().empty_digest);
    EXPECT_EQ(error, "untouched");
}

TEST_P(HashSinkTest, ZeroLengthUpdatesGiveTheEmptyInputDigest) {
    const std::unique_ptr<HashSink> sink = make_sink(GetParam().algorithm);
    ASSERT_NE(sink, nullptr);
    std::string error = "untouched";
    const unsigned char byte = 0x61;
    ASSERT_TRUE(sink->update(&byte, 0, error)) << error;
    ASSERT_TRUE(sink->update(&byte, 0, error)) << error;
    Bytes digest;
    ASSERT_TRUE(sink->finalize(digest, error)) << error;
    EXPECT_EQ(cavp::hex_of(digest), GetParam().empty_digest);
    EXPECT_EQ(error, "untouched");
}

// The vector handed to finalize holds more than any digest; afterwards it holds the digest alone.
TEST_P(HashSinkTest, AbcGivesItsDigestAndNothingElse) {
    const std::unique_ptr<HashSink> sink = make_sink(GetParam().algorithm);
    ASSERT_NE(sink, nullptr);
    std::string error = "untouched";
    const Bytes abc = bytes_of("abc");
    ASSERT_TRUE(sink->update(abc.data(), abc.size(), error)) << error;
    Bytes digest(100, 0xEE);
    ASSERT_TRUE(sink->finalize(digest, error)) << error;
    EXPECT_EQ(cavp::hex_of(digest), GetParam().abc_digest);
    EXPECT_EQ(error, "untouched");
}

// Sizes around the SHA-3 block (136), the BLAKE3 chunk (1024), the xxHash stripe (32) and the
// file pass's block; each is cut into pieces in several ways.
TEST_P(HashSinkTest, DigestDoesNotDependOnHowTheInputIsSplit) {
    const HashAlgorithm algorithm = GetParam().algorithm;
    std::mt19937_64 random(0xD16E57u + static_cast<std::uint64_t>(algorithm));
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33},
          std::size_t{135}, std::size_t{136}, std::size_t{137}, std::size_t{1023},
          std::size_t{1024}, std::size_t{1025}, block_size + 3}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes data = random_bytes(random, size);
        const Bytes whole = digest_of(algorithm, data);
        if (const std::optional<Bytes> expected = independent_digest(algorithm, data)) {
            EXPECT_EQ(cavp::hex_of(whole), cavp::hex_of(*expected));
        }

        std::vector<std::size_t> blocks(size / block_size, block_size);
        blocks.push_back(size % block_size);
        EXPECT_EQ(digest_in_pieces(algorithm, data, blocks), whole) << "1 MiB blocks";

        if (size <= 1025) {
            EXPECT_EQ(digest_in_pieces(algorithm, data, std::vector<std::size_t>(size, 1)), whole)
                << "single bytes";
        }

        // Empty pieces too, and on the large input pieces both smaller and larger than a block.
        std::uniform_int_distribution<std::size_t> piece(
            0, size > block_size ? 3 * block_size / 2 : 300);
        std::vector<std::size_t> pieces;
        for (std::size_t done = 0; done < size;) {
            pieces.push_back(std::min(piece(random), size - done));
            done += pieces.back();
        }
        EXPECT_EQ(digest_in_pieces(algorithm, data, pieces), whole) << "random pieces";
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, HashSinkTest, ::testing::ValuesIn(algorithm_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// These sinks read their state without changing it when they finalize.
TEST(HashSinkFinalize, RepeatsTheSameDigestForChecksumsXxHashAndBlake3) {
    for (const AlgorithmCase& test : algorithm_cases) {
        if (test.algorithm != HashAlgorithm::Crc32 && test.algorithm != HashAlgorithm::Crc64 &&
            test.algorithm != HashAlgorithm::XxHash && test.algorithm != HashAlgorithm::Blake3) {
            continue;
        }
        SCOPED_TRACE(test.name);
        const std::unique_ptr<HashSink> sink = make_sink(test.algorithm);
        ASSERT_NE(sink, nullptr);
        std::string error;
        const Bytes abc = bytes_of("abc");
        ASSERT_TRUE(sink->update(abc.data(), abc.size(), error));
        Bytes first;
        Bytes second;
        ASSERT_TRUE(sink->finalize(first, error));
        ASSERT_TRUE(sink->finalize(second, error));
        EXPECT_EQ(cavp::hex_of(first), test.abc_digest);
        EXPECT_EQ(cavp::hex_of(second), test.abc_digest);
    }
}

struct CavpFile {
    HashAlgorithm algorithm;
    std::string_view file;
};

void PrintTo(const CavpFile& test, std::ostream* out) {
    *out << test.file;
}

class Sha2SinkCavpTest : public ::testing::TestWithParam<CavpFile> {};

TEST_P(Sha2SinkCavpTest, EveryRecordGivesItsDigest) {
    std::vector<cavp::Record> records;
    std::string error;
    ASSERT_TRUE(cavp::read_file(cavp::vector_path(GetParam().file), records, error)) << error;
    cavp::expect_every_record(
        records, [](const Bytes& message) { return digest_of(GetParam().algorithm, message); });
}

INSTANTIATE_TEST_SUITE_P(
    NistVectors, Sha2SinkCavpTest,
    ::testing::Values(CavpFile{HashAlgorithm::Sha256, "SHA2/SHA256ShortMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha256, "SHA2/SHA256LongMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha384, "SHA2/SHA384ShortMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha384, "SHA2/SHA384LongMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha512, "SHA2/SHA512ShortMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha512, "SHA2/SHA512LongMsg.rsp"}),
    [](const auto& param_info) {
        const std::string_view file = param_info.param.file;
        return std::string(file.substr(5, file.size() - 5 - 4));  // "SHA256ShortMsg"
    });

// A sink that records its own destruction, to watch what the factory does with a held sink.
class TrackedSink final : public HashSink {
  public:
    explicit TrackedSink(bool& destroyed) : destroyed_(destroyed) {}
    ~TrackedSink() override { destroyed_ = true; }
    bool update(const unsigned char*, std::uint64_t, std::string&) override { return true; }
    bool finalize(std::vector<std::uint8_t>& digest, std::string&) override {
        digest.clear();
        return true;
    }

  private:
    bool& destroyed_;
};

TEST(CreateHashSink, UnknownIdFailsAndLeavesTheHolderAsItWas) {
    for (const std::int32_t id : {8, -1}) {
        SCOPED_TRACE(id);
        bool destroyed = false;
        auto tracked = std::make_unique<TrackedSink>(destroyed);
        const HashSink* held = tracked.get();
        std::unique_ptr<HashSink> sink = std::move(tracked);
        std::string error = "an earlier message";
        EXPECT_FALSE(create_hash_sink(static_cast<HashAlgorithm>(id), sink, error));
        EXPECT_EQ(error, "Unknown hash algorithm");
        EXPECT_EQ(sink.get(), held);
        EXPECT_FALSE(destroyed);

        std::unique_ptr<HashSink> empty;
        error.clear();
        EXPECT_FALSE(create_hash_sink(static_cast<HashAlgorithm>(id), empty, error));
        EXPECT_EQ(error, "Unknown hash algorithm");
        EXPECT_EQ(empty, nullptr);
    }
}

TEST(CreateHashSink, NewSinkReplacesAndDestroysTheHeldOne) {
    bool destroyed = false;
    std::unique_ptr<HashSink> sink = std::make_unique<TrackedSink>(destroyed);
    std::string error = "untouched";
    ASSERT_TRUE(create_hash_sink(HashAlgorithm::Crc32, sink, error));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(error, "untouched");

    // The holder now has a fresh CRC-32 sink; replacing a real sink that has seen data gives a
    // fresh one again, not the old state.
    ASSERT_NE(sink, nullptr);
    const Bytes abc = bytes_of("abc");
    ASSERT_TRUE(sink->update(abc.data(), abc.size(), error));
    Bytes digest;
    ASSERT_TRUE(sink->finalize(digest, error));
    EXPECT_EQ(cavp::hex_of(digest), "352441c2");
    ASSERT_TRUE(create_hash_sink(HashAlgorithm::Crc32, sink, error));
    ASSERT_TRUE(sink->finalize(digest, error));
    EXPECT_EQ(cavp::hex_of(digest), "00000000");
}

}  // namespace
}  // namespace filedigest::hashing
