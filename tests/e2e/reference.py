"""Digests computed independently of filedigest's code, against which the end-to-end tests and the
benchmarks (bench/compare.py) check the tool and the peer tools: Python's hashlib and zlib for the
SHA families and CRC-32, and small pure-Python forms of CRC-64/XZ, XXH64 and BLAKE3 written from
their specifications, which must first give the published values.

The pure-Python forms are slow (BLAKE3 and XXH64 take seconds per MiB): fine for the small inputs
they are used on."""

import hashlib
import struct
import zlib

import known_answers

M32, M64 = 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF


def crc32(data):
    return f"{zlib.crc32(data):08x}"


def _crc64_xz_table():
    # Entry i is the bit-at-a-time CRC-64/XZ step (reflected polynomial 0xC96C5795D7870F42)
    # applied to the byte i.
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xC96C5795D7870F42 if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC64_TABLE = _crc64_xz_table()


def crc64_xz(data):
    crc = M64
    for byte in data:
        crc = _CRC64_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return f"{crc ^ M64:016x}"


_XXH64_PRIMES = (11400714785074694791, 14029467366897019727, 1609587929392839161,
                 9650029242287828579, 2870177450012600261)


def _rotl64(value, count):
    return ((value << count) | (value >> (64 - count))) & M64


def _xxh64_round(accumulator, lane):
    p1, p2 = _XXH64_PRIMES[:2]
    return (_rotl64((accumulator + lane * p2) & M64, 31) * p1) & M64


def xxh64(data, seed=0):
    p1, p2, p3, p4, p5 = _XXH64_PRIMES
    n, i = len(data), 0
    if n >= 32:
        v = [(seed + p1 + p2) & M64, (seed + p2) & M64, seed, (seed - p1) & M64]
        while i + 32 <= n:
            lanes = struct.unpack_from("<4Q", data, i)
            v = [_xxh64_round(v[k], lanes[k]) for k in range(4)]
            i += 32
        h = (_rotl64(v[0], 1) + _rotl64(v[1], 7) + _rotl64(v[2], 12) + _rotl64(v[3], 18)) & M64
        for k in range(4):
            h = ((h ^ _xxh64_round(0, v[k])) * p1 + p4) & M64
    else:
        h = (seed + p5) & M64
    h = (h + n) & M64
    while i + 8 <= n:
        lane = struct.unpack_from("<Q", data, i)[0]
        h = (_rotl64(h ^ _xxh64_round(0, lane), 27) * p1 + p4) & M64
        i += 8
    if i + 4 <= n:
        h = (_rotl64(h ^ (struct.unpack_from("<I", data, i)[0] * p1) & M64, 23) * p2 + p3) & M64
        i += 4
    while i < n:
        h = (_rotl64(h ^ (data[i] * p5) & M64, 11) * p1) & M64
        i += 1
    h = ((h ^ (h >> 33)) * p2) & M64
    h = ((h ^ (h >> 29)) * p3) & M64
    return f"{h ^ (h >> 32):016x}"


_B3_IV = [0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB,
          0x5BE0CD19]
_B3_PERMUTATION = [2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8]
_B3_CHUNK_START, _B3_CHUNK_END, _B3_PARENT, _B3_ROOT = 1, 2, 4, 8
_B3_BLOCK, _B3_CHUNK = 64, 1024


def _b3_compress(cv, m, counter, block_len, flags):
    s = list(cv) + _B3_IV[:4] + [counter & M32, counter >> 32, block_len, flags]

    def rotr(x, r):
        return ((x >> r) | (x << (32 - r))) & M32

    def g(a, b, c, d, x, y):
        s[a] = (s[a] + s[b] + x) & M32
        s[d] = rotr(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & M32
        s[b] = rotr(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b] + y) & M32
        s[d] = rotr(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & M32
        s[b] = rotr(s[b] ^ s[c], 7)

    for _ in range(7):
        g(0, 4, 8, 12, m[0], m[1])
        g(1, 5, 9, 13, m[2], m[3])
        g(2, 6, 10, 14, m[4], m[5])
        g(3, 7, 11, 15, m[6], m[7])
        g(0, 5, 10, 15, m[8], m[9])
        g(1, 6, 11, 12, m[10], m[11])
        g(2, 7, 8, 13, m[12], m[13])
        g(3, 4, 9, 14, m[14], m[15])
        m = [m[k] for k in _B3_PERMUTATION]
    return [s[k] ^ s[k + 8] for k in range(8)]


def _b3_chunk(part, index, root):
    cv = _B3_IV
    blocks = [part[k:k + _B3_BLOCK] for k in range(0, len(part), _B3_BLOCK)] or [b""]
    for j, block in enumerate(blocks):
        last = j == len(blocks) - 1
        flags = ((_B3_CHUNK_START if j == 0 else 0) | (_B3_CHUNK_END if last else 0)
                 | (_B3_ROOT if root and last else 0))
        words = list(struct.unpack("<16I", block.ljust(_B3_BLOCK, b"\0")))
        cv = _b3_compress(cv, words, index, len(block), flags)
    return cv


def _b3_subtree(part, first_chunk, root):
    chunks = max(1, -(-len(part) // _B3_CHUNK))
    if chunks == 1:
        return _b3_chunk(part, first_chunk, root)
    # The left subtree takes the largest power of two of chunks that leaves the right non-empty.
    left = 1 << ((chunks - 1).bit_length() - 1)
    words = (_b3_subtree(part[:left * _B3_CHUNK], first_chunk, False)
             + _b3_subtree(part[left * _B3_CHUNK:], first_chunk + left, False))
    return _b3_compress(_B3_IV, words, 0, _B3_BLOCK, _B3_PARENT | (_B3_ROOT if root else 0))


def blake3(data):
    return struct.pack("<8I", *_b3_subtree(data, 0, True)).hex()


# Every digest of the tool by its option name.
BY_OPTION_NAME = {
    "sha256": lambda data: hashlib.sha256(data).hexdigest(),
    "crc32": crc32,
    "blake3": blake3,
    "sha512": lambda data: hashlib.sha512(data).hexdigest(),
    "xxhash": xxh64,
    "sha3-256": lambda data: hashlib.sha3_256(data).hexdigest(),
    "crc64": crc64_xz,
    "sha384": lambda data: hashlib.sha384(data).hexdigest(),
}

# The CRC catalogue's check values, the CRCs of "123456789".
CHECK_VALUES = {"crc32": "cbf43926", "crc64": "995dc9bbdf1939fa"}


def published_values():
    """(option name, input, digest): the known answers of tests/data/known_answers.json and the
    CRC check values."""
    for algorithm in known_answers.ALGORITHMS:
        yield algorithm["option_name"], b"", algorithm["empty"]
        yield algorithm["option_name"], b"abc", algorithm["abc"]
    for name, value in CHECK_VALUES.items():
        yield name, b"123456789", value


def wrong_published_values():
    """The (option name, input) pairs of published_values() that the forms above get wrong."""
    return [(name, data) for name, data, want in published_values()
            if BY_OPTION_NAME[name](data) != want]
